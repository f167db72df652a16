// What a component implements to expose its message stores to the store
// administration command: the stores, found by their short names (their
// names in the header database), and the template of the message that
// returns a stored message to its sender. The component names it as its
// StoreOwner role.
#pragma once

#include <cstdint>

class CEmailStore;
class CNDRSettings;
class CSZList;

class CStoreOwner {
public:
    virtual ~CStoreOwner() = default;
    // The stores the component exposes; they stay the component's.
    virtual int32_t GetExposedStoreCount() = 0;
    // The store at index, null out of range.
    virtual CEmailStore* GetExposedStore(int32_t index) = 0;
    // The component's configuration section: a message whose meta value of
    // that name is "blocked" runs the processes again when it is sent on.
    virtual const char* GetStoreSection() { return ""; }
    // The settings of the message that returns a stored message to its
    // sender; null when the component has none.
    virtual const CNDRSettings* GetReturnTemplate() { return nullptr; }

    // Hooks of an owner that keeps its own books on a store (the spam
    // blocker's quarantine). Each returns true when it did the work
    // itself; false leaves the command to do it on the store.
    // The store is about to be emptied.
    virtual void OnStoreEmptying(CEmailStore& store) { (void)store; }
    // Deletes the ids of the store.
    virtual bool DeleteFromStore(CEmailStore& store, const CSZList& ids)
    {
        (void)store;
        (void)ids;
        return false;
    }
    // The ids of the store were undeleted.
    virtual void OnStoreUndeleted(CEmailStore& store, const CSZList& ids)
    {
        (void)store;
        (void)ids;
    }
    // Sends the ids of the store on, marking them when mark is set.
    virtual bool ReleaseFromStore(CEmailStore& store, const CSZList& ids, bool mark)
    {
        (void)store;
        (void)ids;
        (void)mark;
        return false;
    }
};
