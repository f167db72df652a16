// Compiler and matcher of CRegExp, after Henry Spencer's regexp(3).
//
// The pattern becomes a byte program of nodes; matching walks the program
// with an explicit backtracking stack (not recursion, so a long text cannot
// exhaust the thread's stack) and counts its steps against a budget.
#include "foundation/rules/regexp.h"

#include "foundation/text/binstr_take.h"
#include "foundation/foundation_result.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Program operations. A node is the operation byte and a 16-bit offset to
// the next node (0 for none; counted backwards for kBack), followed by the
// zero-terminated operand of literals and sets.
enum : unsigned char {
    kEnd = 0,
    kBol = 1,
    kEol = 2,
    kAny = 3,
    kAnyOf = 4,
    kAnyBut = 5,
    kBranch = 6,
    kBack = 7,
    kExactly = 8,
    kNothing = 9,
    kStar = 10,
    kPlus = 11,
    kOpen = 20,
    kClose = 30,
};
constexpr long kNodeSize = 3;
constexpr long kMaxProgram = 65535;  // node offsets are 16 bits

// What the parser reports upwards about what it just parsed.
constexpr int kHasWidth = 1;  // never matches the empty text
constexpr int kSimple = 2;    // exactly one character: kStar and kPlus can repeat it
constexpr int kSpStart = 4;   // starts with * or +: worth finding a required literal

constexpr int32_t kMaxFrames = 1 << 21;   // about 24 MB of backtracking stack
constexpr int32_t kKeptFrames = 1 << 14;  // a larger stack is freed after each Exec

const char kMeta[] = "^$.[()|?+*\\";

bool IsQuantifier(char c)
{
    return c == '*' || c == '+' || c == '?';
}

unsigned char Fold(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

long NextNode(const unsigned char* code, long node)
{
    long offset = (code[node + 1] << 8) | code[node + 2];
    if (offset == 0)
        return kFoundationNotFound;
    return code[node] == kBack ? node - offset : node + offset;
}

// Length of the node with its operand.
long NodeSpan(const unsigned char* code, long node)
{
    unsigned char op = code[node];
    if (op != kExactly && op != kAnyOf && op != kAnyBut)
        return kNodeSize;
    return kNodeSize + std::strlen(reinterpret_cast<const char*>(code + node + kNodeSize)) + 1;
}

// Parses a pattern into a program. Run once with code null to check the
// syntax and measure the program, then again into a zeroed buffer of that size.
class Compiler {
public:
    Compiler(const char* pattern, unsigned char* code) : parse(pattern), code(code) {}

    long Parse(int* flags) { return Reg(false, flags); }
    long Size() const { return emit; }
    int Error() const { return error; }

private:
    const char* parse;
    unsigned char* code;
    long emit = 0;
    int groups = 1;
    int error = CRegExp::kOk;

    long Fail(int reason)
    {
        error = reason;
        return kFoundationNotFound;
    }

    long Node(unsigned char op)
    {
        long node = emit;
        if (code)
            code[emit] = op;
        emit += kNodeSize;
        return node;
    }

    void Byte(unsigned char c)
    {
        if (code)
            code[emit] = c;
        emit++;
    }

    // Inserts a node in front of the operand at 'at', moving the operand up.
    void Insert(unsigned char op, long at)
    {
        if (code) {
            std::memmove(code + at + kNodeSize, code + at, emit - at);
            code[at] = op;
            code[at + 1] = code[at + 2] = 0;
        }
        emit += kNodeSize;
    }

    // Links the last node of the chain starting at node to target.
    void Tail(long node, long target)
    {
        if (!code)
            return;
        for (long next; (next = NextNode(code, node)) >= 0;)
            node = next;
        long offset = code[node] == kBack ? node - target : target - node;
        code[node + 1] = (offset >> 8) & 0xff;
        code[node + 2] = offset & 0xff;
    }

    // Tail on the operand of a branch; other nodes have no operand chain.
    void OperandTail(long node, long target)
    {
        if (code && node >= 0 && code[node] == kBranch)
            Tail(node + kNodeSize, target);
    }

    // Branches separated by '|', inside a group when paren is set.
    long Reg(bool paren, int* flags)
    {
        *flags = kHasWidth;
        long first = -1;
        int group = 0;
        if (paren) {
            if (groups >= CRegExp::kGroups)
                return Fail(CRegExp::kErrTooManyGroups);
            group = groups++;
            first = Node(kOpen + group);
        }
        long ender;
        for (;;) {
            int branchFlags = 0;
            long branch = Branch(&branchFlags);
            if (branch < 0)
                return kFoundationNotFound;
            if (first < 0)
                first = branch;
            else
                Tail(first, branch);
            if (!(branchFlags & kHasWidth))
                *flags &= ~kHasWidth;
            *flags |= branchFlags & kSpStart;
            if (*parse != '|')
                break;
            parse++;
        }
        ender = Node(paren ? kClose + group : kEnd);
        Tail(first, ender);
        if (code)
            for (long node = first; node >= 0; node = NextNode(code, node))
                OperandTail(node, ender);
        if (paren ? *parse != ')' : *parse != '\0')
            return Fail(CRegExp::kErrUnmatchedParen);
        if (paren)
            parse++;
        return first;
    }

    // A run of pieces up to '|', ')' or the end; may be empty.
    long Branch(int* flags)
    {
        *flags = 0;
        long branch = Node(kBranch);
        long chain = -1;
        while (*parse != '\0' && *parse != '|' && *parse != ')') {
            int pieceFlags = 0;
            long latest = Piece(&pieceFlags);
            if (latest < 0)
                return kFoundationNotFound;
            *flags |= pieceFlags & kHasWidth;
            if (chain < 0)
                *flags |= pieceFlags & kSpStart;
            else
                Tail(chain, latest);
            chain = latest;
        }
        if (chain < 0)
            Node(kNothing);
        return branch;
    }

    // An atom with an optional quantifier.
    long Piece(int* flags)
    {
        int atomFlags = 0;
        long atom = Atom(&atomFlags);
        if (atom < 0)
            return kFoundationNotFound;
        char op = *parse;
        if (!IsQuantifier(op)) {
            *flags = atomFlags;
            return atom;
        }
        if (!(atomFlags & kHasWidth) && op != '?')
            return Fail(CRegExp::kErrEmptyOperand);
        *flags = op == '+' ? kHasWidth | kSpStart : op == '*' ? kSpStart : 0;

        if (op == '*' && (atomFlags & kSimple)) {
            Insert(kStar, atom);
        } else if (op == '*') {
            // x* as (x&|), & looping back to the branch
            Insert(kBranch, atom);
            OperandTail(atom, Node(kBack));
            OperandTail(atom, atom);
            Tail(atom, Node(kBranch));
            Tail(atom, Node(kNothing));
        } else if (op == '+' && (atomFlags & kSimple)) {
            Insert(kPlus, atom);
        } else if (op == '+') {
            // x+ as x(&|), & looping back to x
            long loop = Node(kBranch);
            Tail(atom, loop);
            Tail(Node(kBack), atom);
            Tail(loop, Node(kBranch));
            Tail(atom, Node(kNothing));
        } else {
            // x? as (x|)
            Insert(kBranch, atom);
            Tail(atom, Node(kBranch));
            long nothing = Node(kNothing);
            Tail(atom, nothing);
            OperandTail(atom, nothing);
        }
        parse++;
        if (IsQuantifier(*parse))
            return Fail(CRegExp::kErrNestedQuantifier);
        return atom;
    }

    long Atom(int* flags)
    {
        *flags = 0;
        long node;
        switch (*parse++) {
        case '^':
            node = Node(kBol);
            break;
        case '$':
            node = Node(kEol);
            break;
        case '.':
            node = Node(kAny);
            *flags |= kHasWidth | kSimple;
            break;
        case '[':
            node = Set();
            if (node < 0)
                return kFoundationNotFound;
            *flags |= kHasWidth | kSimple;
            break;
        case '(': {
            int groupFlags = 0;
            node = Reg(true, &groupFlags);
            if (node < 0)
                return kFoundationNotFound;
            *flags |= groupFlags & (kHasWidth | kSpStart);
            break;
        }
        case '?':
        case '+':
        case '*':
            return Fail(CRegExp::kErrNothingToRepeat);
        case '\\':
            if (*parse == '\0')
                return Fail(CRegExp::kErrTrailingBackslash);
            node = Node(kExactly);
            Byte(*parse++);
            Byte(0);
            *flags |= kHasWidth | kSimple;
            break;
        default: {
            // A run of ordinary characters; before a quantifier the last
            // one is left to become the quantified atom.
            parse--;
            size_t length = std::strcspn(parse, kMeta);
            if (length > 1 && IsQuantifier(parse[length]))
                length--;
            *flags |= kHasWidth;
            if (length == 1)
                *flags |= kSimple;
            node = Node(kExactly);
            while (length-- > 0)
                Byte(*parse++);
            Byte(0);
            break;
        }
        }
        return node;
    }

    // The members of a bracket set, after its '['. Ranges compare their ends
    // as signed bytes; the zero byte is never a member.
    long Set()
    {
        long node;
        if (*parse == '^') {
            parse++;
            node = Node(kAnyBut);
        } else {
            node = Node(kAnyOf);
        }
        if (*parse == ']' || *parse == '-')
            Byte(*parse++);
        while (*parse != '\0' && *parse != ']') {
            if (*parse != '-') {
                Byte(*parse++);
                continue;
            }
            parse++;
            if (*parse == ']' || *parse == '\0') {
                Byte('-');
                continue;
            }
            int from = static_cast<signed char>(parse[-2]) + 1;
            int to = static_cast<signed char>(parse[0]);
            if (from > to + 1)
                return Fail(CRegExp::kErrBadRange);
            for (int c = from; c <= to; c++)
                if (c != 0)
                    Byte(static_cast<unsigned char>(c));
            parse++;
        }
        Byte(0);
        if (*parse != ']')
            return Fail(CRegExp::kErrUnmatchedBracket);
        parse++;
        return node;
    }
};

}  // namespace

struct CRegExp::Program {
    unsigned char* code = nullptr;
    long size = 0;
    // Per node offset: the operand length of a literal, the bitmap index of a set.
    uint16_t* aux = nullptr;
    uint64_t (*sets)[4] = nullptr;
    unsigned char firstChar = 0;  // every match starts with it; 0 when unknown
    // Can match only at offset 0: begins with ^, or with .* or .+ (a match
    // found later would also be found from offset 0).
    bool anchored = false;
    // Begins with a one-character * or + piece: when a try fails, a try
    // from inside the same run would only see fewer ends, so it fails too.
    bool leadingRepeat = false;
    // Bytes a match can begin with, exactly [0] and without case [1]; only
    // when every match consumes at least one byte.
    bool hasStartBytes = false;
    uint64_t startBytes[2][4] = {};
    long required = -1;  // operand offset of a literal every match contains
    int32_t requiredLength = 0;
    int32_t* requiredShift = nullptr;  // failure table over its folded bytes

    ~Program()
    {
        std::free(code);
        std::free(aux);
        std::free(sets);
        std::free(requiredShift);
    }

    bool Build(int flags);
    bool AddStartBytes(long node, uint64_t* bits, bool fold, int& budget) const;
    bool Contains(const unsigned char* text, int32_t length, bool fold) const;
};

struct CRegExp::Frame {
    int32_t at;    // position to resume from; for kRestore the saved bound
    int32_t low;   // kRetry: shortest end the repetition may give back to
    uint16_t node;
    uint8_t kind;
    uint8_t slot;  // kRestore: group * 2 + (0 start, 1 end)
};

// Fills the side tables and the search hints; false when out of memory.
bool CRegExp::Program::Build(int flags)
{
    aux = static_cast<uint16_t*>(std::calloc(size, sizeof(uint16_t)));
    if (!aux)
        return false;
    int setCount = 0;
    for (long node = 0; node < size; node += NodeSpan(code, node)) {
        if (code[node] == kExactly)
            aux[node] = NodeSpan(code, node) - kNodeSize - 1;
        else if (code[node] == kAnyOf || code[node] == kAnyBut)
            aux[node] = setCount++;
    }
    if (setCount > 0) {
        sets = static_cast<uint64_t(*)[4]>(std::calloc(setCount, sizeof *sets));
        if (!sets)
            return false;
        for (long node = 0; node < size; node += NodeSpan(code, node))
            if (code[node] == kAnyOf || code[node] == kAnyBut)
                for (const unsigned char* c = code + node + kNodeSize; *c; c++)
                    sets[aux[node]][*c >> 6] |= uint64_t(1) << (*c & 63);
    }

    int budget = 1000, foldBudget = 1000;
    hasStartBytes = AddStartBytes(0, startBytes[0], false, budget) &&
                    AddStartBytes(0, startBytes[1], true, foldBudget);

    if (code[NextNode(code, 0)] != kEnd)
        return true;  // several top-level alternatives: no further hints
    long first = kNodeSize;
    if (code[first] == kExactly)
        firstChar = code[first + kNodeSize];
    else if (code[first] == kBol)
        anchored = true;
    else if ((code[first] == kStar || code[first] == kPlus) && code[first + kNodeSize] == kAny)
        anchored = true;
    else if (code[first] == kStar || code[first] == kPlus)
        leadingRepeat = true;
    if (!(flags & kSpStart))
        return true;
    // The longest literal on the top-level chain (the later one of equals).
    for (long node = first; node >= 0; node = NextNode(code, node)) {
        if (code[node] == kExactly && aux[node] >= requiredLength) {
            required = node + kNodeSize;
            requiredLength = aux[node];
        }
    }
    if (required < 0)
        return true;
    requiredShift = static_cast<int32_t*>(std::malloc(requiredLength * sizeof(int32_t)));
    if (!requiredShift)
        return false;
    const unsigned char* literal = code + required;
    requiredShift[0] = 0;
    for (int32_t i = 1, k = 0; i < requiredLength; i++) {
        while (k > 0 && Fold(literal[i]) != Fold(literal[k]))
            k = requiredShift[k - 1];
        if (Fold(literal[i]) == Fold(literal[k]))
            k++;
        requiredShift[i] = k;
    }
    return true;
}

// Adds the bytes that a match of the chain from node can begin with. False
// when the chain may match without consuming a byte (or is too involved to
// follow within budget nodes), so that no start set applies.
bool CRegExp::Program::AddStartBytes(long node, uint64_t* bits, bool fold, int& budget) const
{
    auto add = [bits](unsigned char c) { bits[c >> 6] |= uint64_t(1) << (c & 63); };
    while (node >= 0) {
        if (--budget < 0)
            return false;
        unsigned char op = code[node];
        if (op == kExactly || op == kAnyOf || op == kAnyBut || op == kStar || op == kPlus) {
            long atom = op == kStar || op == kPlus ? node + kNodeSize : node;
            if (code[atom] == kAny)
                return false;
            if (code[atom] == kExactly) {
                unsigned char c = code[atom + kNodeSize];
                add(c);
                if (fold && Fold(c) >= 'A' && Fold(c) <= 'Z') {
                    add(Fold(c));
                    add(Fold(c) | 0x20);
                }
            } else {
                for (int i = 0; i < 4; i++)
                    bits[i] |= code[atom] == kAnyOf ? sets[aux[atom]][i] : ~sets[aux[atom]][i];
                bits[0] &= ~uint64_t(1);  // never the end of the text
            }
            if (op != kStar)
                return true;
        } else if (op == kBranch) {
            for (long alternative = node; alternative >= 0 && code[alternative] == kBranch;
                 alternative = NextNode(code, alternative))
                if (!AddStartBytes(alternative + kNodeSize, bits, fold, budget))
                    return false;
            return true;
        } else if (op != kNothing && op < kOpen) {
            return false;  // end, anchors, or a loop back reached without consuming
        }
        node = NextNode(code, node);
    }
    return false;
}

// Whether the text holds the required literal; linear in both modes.
bool CRegExp::Program::Contains(const unsigned char* text, int32_t length, bool fold) const
{
    const unsigned char* literal = code + required;
    if (!fold)
        return memmem(text, length, literal, requiredLength) != nullptr;
    for (int32_t i = 0, k = 0; i < length; i++) {
        while (k > 0 && Fold(text[i]) != Fold(literal[k]))
            k = requiredShift[k - 1];
        if (Fold(text[i]) == Fold(literal[k]) && ++k == requiredLength)
            return true;
    }
    return false;
}

// Runs the program of one CRegExp against one text.
class RegExpMatcher {
public:
    RegExpMatcher(CRegExp& owner, const unsigned char* text, int32_t length)
        : owner(owner),
          code(owner.program->code),
          aux(owner.program->aux),
          sets(owner.program->sets),
          text(text),
          length(length),
          fold(!owner.caseSensitive),
          limit(owner.stepLimit)
    {
    }

    int32_t bound[CRegExp::kGroups][2];  // group start and end, -1 when unset
    int32_t matchEnd = 0;
    int32_t leadingRun = 0;  // repetitions of a leading * or + piece in the last try

    // 1 for a match starting at 'from' (bounds and matchEnd set), 0 for none,
    // -1 when the step budget or the stack ran out.
    int Try(int32_t from);

private:
    enum : uint8_t { kRestore, kAlternative, kRetry };

    CRegExp& owner;
    const unsigned char* code;
    const uint16_t* aux;
    const uint64_t (*sets)[4];
    const unsigned char* text;
    int32_t length;
    bool fold;
    long steps = 0;
    long limit;
    int32_t depth = 0;

    bool InSet(long node, unsigned char c) const { return sets[aux[node]][c >> 6] >> (c & 63) & 1; }
    bool Push(uint8_t kind, long node, int32_t at, int32_t low, uint8_t slot);
    int Backtrack(int32_t& pos, long& pc);
    bool Literal(long node, int32_t pos) const;
    int32_t Repeat(long node, int32_t pos);
    int32_t LongestEnd(long starNode, int32_t at, int32_t low);
};

bool RegExpMatcher::Push(uint8_t kind, long node, int32_t at, int32_t low, uint8_t slot)
{
    if (depth == owner.frameCapacity) {
        if (depth >= kMaxFrames)
            return false;
        int32_t grown = depth < 256 ? 256 : depth * 2;
        auto* frames = static_cast<CRegExp::Frame*>(std::realloc(owner.frames, grown * sizeof(CRegExp::Frame)));
        if (!frames)
            return false;
        owner.frames = frames;
        owner.frameCapacity = grown;
    }
    owner.frames[depth++] = {at, low, static_cast<uint16_t>(node), kind, slot};
    return true;
}

bool RegExpMatcher::Literal(long node, int32_t pos) const
{
    int32_t n = aux[node];
    if (length - pos < n)
        return false;
    const unsigned char* literal = code + node + kNodeSize;
    if (!fold)
        return std::memcmp(text + pos, literal, n) == 0;
    for (int32_t i = 0; i < n; i++)
        if (Fold(text[pos + i]) != Fold(literal[i]))
            return false;
    return true;
}

// How many times the one-character node repeats from pos.
int32_t RegExpMatcher::Repeat(long node, int32_t pos)
{
    if (code[node] == kAny)
        return length - pos;
    int32_t end = pos;
    if (code[node] == kExactly) {
        unsigned char c = code[node + kNodeSize];
        if (fold) {
            c = Fold(c);
            while (end < length && Fold(text[end]) == c)
                end++;
        } else {
            while (end < length && text[end] == c)
                end++;
        }
    } else {
        bool member = code[node] == kAnyOf;
        while (end < length && InSet(node, text[end]) == member)
            end++;
    }
    steps += end - pos;
    return end - pos;
}

// The longest end of a repetition, at most 'at' and at least 'low', from
// which the rest can start: when the rest begins with a literal, only ends
// followed by its first character. Below low when there is none.
int32_t RegExpMatcher::LongestEnd(long starNode, int32_t at, int32_t low)
{
    long next = NextNode(code, starNode);
    if (at < low || next < 0 || code[next] != kExactly)
        return at;
    unsigned char first = code[next + kNodeSize];
    int32_t from = at;
    if (fold) {
        first = Fold(first);
        while (at >= low && Fold(text[at]) != first)
            at--;
    } else {
        auto* hit = static_cast<const unsigned char*>(memrchr(text + low, first, at - low + 1));
        at = hit ? static_cast<int32_t>(hit - text) : low - 1;
    }
    steps += from - at;
    return at;
}

// Resumes at the latest choice point: 1 with pos and pc set, 0 when none is
// left, -1 when the budget ran out.
int RegExpMatcher::Backtrack(int32_t& pos, long& pc)
{
    while (depth > 0) {
        CRegExp::Frame& frame = owner.frames[depth - 1];
        if (frame.kind == kRestore) {
            bound[frame.slot >> 1][frame.slot & 1] = frame.at;
            depth--;
            continue;
        }
        if (++steps > limit)
            return kFoundationNotFound;
        if (frame.kind == kAlternative) {
            pos = frame.at;
            pc = frame.node + kNodeSize;
            long following = NextNode(code, frame.node);
            if (following >= 0 && code[following] == kBranch)
                frame.node = following;
            else
                depth--;
            return 1;
        }
        int32_t at = LongestEnd(frame.node, frame.at - 1, frame.low);
        if (at < frame.low) {
            depth--;
            continue;
        }
        frame.at = at;
        pos = at;
        pc = NextNode(code, frame.node);
        return 1;
    }
    return 0;
}

int RegExpMatcher::Try(int32_t from)
{
    for (auto& b : bound)
        b[0] = b[1] = -1;
    depth = 0;
    leadingRun = 0;
    int32_t pos = from;
    long pc = 0;
    for (;;) {
        if (++steps > limit)
            return kFoundationNotFound;
        unsigned char op = code[pc];
        long next = NextNode(code, pc);
        bool ok = true;
        switch (op) {
        case kEnd:
            matchEnd = pos;
            return 1;
        case kBol:
            ok = pos == 0;
            break;
        case kEol:
            ok = pos == length;
            break;
        case kAny:
            ok = pos < length;
            pos += ok;
            break;
        case kAnyOf:
        case kAnyBut:
            ok = pos < length && InSet(pc, text[pos]) == (op == kAnyOf);
            pos += ok;
            break;
        case kExactly:
            ok = Literal(pc, pos);
            if (ok)
                pos += aux[pc];
            break;
        case kNothing:
        case kBack:
            break;
        case kBranch:
            // A lone alternative is simply entered; otherwise the next one
            // is remembered to try should this one fail.
            if (next >= 0 && code[next] == kBranch && !Push(kAlternative, next, pos, 0, 0))
                return kFoundationNotFound;
            next = pc + kNodeSize;
            break;
        case kStar:
        case kPlus: {
            int32_t low = pos + (op == kPlus);
            int32_t run = Repeat(pc + kNodeSize, pos);
            if (pc == kNodeSize)
                leadingRun = run;
            int32_t at = LongestEnd(pc, pos + run, low);
            ok = at >= low;
            if (ok && !Push(kRetry, pc, at, low, 0))
                return kFoundationNotFound;
            if (ok)
                pos = at;
            break;
        }
        default: {
            // Group open and close: remember the position, undone on backtracking.
            int side = op >= kClose ? 1 : 0;
            int group = op - (side ? kClose : kOpen);
            if (!Push(kRestore, 0, bound[group][side], 0, group * 2 + side))
                return kFoundationNotFound;
            bound[group][side] = pos;
            break;
        }
        }
        if (ok && next >= 0) {
            pc = next;
            continue;
        }
        int resumed = Backtrack(pos, pc);
        if (resumed <= 0)
            return resumed;
    }
}

namespace {

// Offset of the first occurrence of c at or after from, or -1.
int32_t FindStart(const unsigned char* text, int32_t length, int32_t from, unsigned char c, bool fold)
{
    unsigned char upper = Fold(c);
    bool letter = upper >= 'A' && upper <= 'Z';
    if (!fold || !letter) {
        auto* hit = static_cast<const unsigned char*>(std::memchr(text + from, c, length - from));
        return hit ? static_cast<int32_t>(hit - text) : kFoundationNotFound;
    }
    for (int32_t i = from; i < length; i++)
        if (Fold(text[i]) == upper)
            return i;
    return kFoundationNotFound;
}

// Builds the replacement into out, or only measures it when out is null.
size_t Expand(const char* replacement, const char* match, const int32_t (*bounds)[2], char* out)
{
    size_t n = 0;
    for (const char* s = replacement; *s;) {
        char c = *s++;
        int group = -1;
        if (c == '&')
            group = 0;
        else if (c == '\\' && *s >= '0' && *s <= '9')
            group = *s++ - '0';
        if (group < 0) {
            if (c == '\\' && (*s == '\\' || *s == '&'))
                c = *s++;
            if (out)
                out[n] = c;
            n++;
            continue;
        }
        int32_t start = bounds[group][0], end = bounds[group][1];
        if (start < 0 || end <= start)
            continue;
        if (out)
            std::memcpy(out + n, match + start, end - start);
        n += end - start;
    }
    return n;
}

}  // namespace

CRegExp::CRegExp() = default;

CRegExp::~CRegExp()
{
    std::free(frames);
}

CRegExp* CRegExp::Compile(const char* text)
{
    program.reset();
    if (!text) {
        lastError = kErrNullPattern;
        return nullptr;
    }
    size_t textLength = std::strlen(text);
    if (textLength > INT32_MAX - 1) {
        lastError = kErrTooBig;
        return nullptr;
    }
    pattern.Set(static_cast<int32_t>(textLength), text);

    Compiler measure(text, nullptr);
    int flags = 0;
    if (measure.Parse(&flags) < 0) {
        lastError = measure.Error();
        return nullptr;
    }
    if (measure.Size() > kMaxProgram) {
        lastError = kErrTooBig;
        return nullptr;
    }
    std::unique_ptr<Program> compiled(new (std::nothrow) Program);
    if (!compiled) {
        lastError = kErrNoMemory;
        return nullptr;
    }
    compiled->size = measure.Size();
    compiled->code = static_cast<unsigned char*>(std::calloc(compiled->size, 1));
    Compiler emit(text, compiled->code);
    if (!compiled->code || emit.Parse(&flags) < 0 || !compiled->Build(flags)) {
        lastError = kErrNoMemory;
        return nullptr;
    }
    program = std::move(compiled);
    lastError = kOk;
    return this;
}

int CRegExp::Exec(const char* text, int32_t start, int32_t knownLength)
{
    SetCopyOrNull(lastMatch, nullptr);
    for (int i = 0; i < kGroups; i++) {
        groupStart[i] = groupEnd[i] = nullptr;
        matchOffset[i][0] = matchOffset[i][1] = -1;
    }
    lastError = kNoMatch;
    if (!text || !program)
        return kFoundationNotFound;
    size_t textLength = knownLength >= 0 ? static_cast<size_t>(knownLength) : std::strlen(text);
    if (textLength > INT32_MAX - 1) {
        lastError = kTooComplex;
        return kFoundationNotFound;
    }
    auto* subject = reinterpret_cast<const unsigned char*>(text);
    auto length = static_cast<int32_t>(textLength);
    if (start < 0 || start > length)
        return kFoundationNotFound;
    bool fold = !caseSensitive;
    if (program->required >= 0 && !program->Contains(subject + start, length - start, fold))
        return kFoundationNotFound;

    RegExpMatcher matcher(*this, subject, length);
    int found = 0;
    int32_t from = start;
    for (;;) {
        if (program->firstChar) {
            from = FindStart(subject, length, from, program->firstChar, fold);
            if (from < 0)
                break;
        } else if (program->hasStartBytes && !program->anchored) {
            const uint64_t* bits = program->startBytes[fold];
            while (from < length && !(bits[subject[from] >> 6] >> (subject[from] & 63) & 1))
                from++;
            if (from >= length)
                break;
        }
        found = matcher.Try(from);
        if (found != 0 || program->anchored || from >= length)
            break;
        from += program->leadingRepeat ? matcher.leadingRun + 1 : 1;
        if (from > length)
            break;
    }
    if (frameCapacity > kKeptFrames) {
        std::free(frames);
        frames = nullptr;
        frameCapacity = 0;
    }
    if (found < 0)
        lastError = kTooComplex;
    if (found <= 0)
        return kFoundationNotFound;

    matcher.bound[0][0] = from;
    matcher.bound[0][1] = matcher.matchEnd;
    for (int i = 0; i < kGroups; i++) {
        for (int side = 0; side < 2; side++) {
            int32_t at = matcher.bound[i][side];
            if (at >= 0)
                matchOffset[i][side] = at - from;
        }
        groupStart[i] = matcher.bound[i][0] >= 0 ? text + matcher.bound[i][0] : nullptr;
        groupEnd[i] = matcher.bound[i][1] >= 0 ? text + matcher.bound[i][1] : nullptr;
    }
    int32_t matched = matcher.matchEnd - from;
    CStr match(matched, text + from);
    TakeBuffer(lastMatch, match);
    lastError = kOk;
    return from;
}

char* CRegExp::Substitute(const char* replacement) const
{
    if (!replacement || !lastMatch.data)
        return nullptr;
    size_t size = Expand(replacement, lastMatch.data, matchOffset, nullptr);
    char* out = static_cast<char*>(std::malloc(size + 1));
    if (!out)
        return nullptr;
    Expand(replacement, lastMatch.data, matchOffset, out);
    out[size] = 0;
    return out;
}
