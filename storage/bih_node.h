// One node of the on-disk B-tree index in memory: its entries (key and
// reference packed in 64 bits, ascending by key), child node ids and cache
// state.
#pragma once

#include <cstdint>
#include <vector>

struct CBihNode {
    // order: the tree's order m; room is kept for one entry and one child
    // above the stored maximum while a node is split.
    explicit CBihNode(uint32_t id, int32_t order) : id(id), entries(order, 0), children(order + 1, 0) {}

    uint32_t id;
    int32_t count = 0;
    std::vector<uint64_t> entries;
    std::vector<uint32_t> children;
    int32_t pins = 0;        // calls on the current path that use the node
    bool modified = false;
};
