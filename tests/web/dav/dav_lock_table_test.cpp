// WebDAV locks of a folder: a LOCK of a path that names nothing makes a
// lock and answers its lockdiscovery; the holder refreshes it by its
// token, another user (or a second lock in the way) meets 423; shared
// locks share, deep ones reach below; Timeout lowers and never raises; UNLOCK
// answers 204, 401 for another user, 409 for an unknown token and 400
// without one; tokens differ even when made in one second; a write to a
// locked path needs the token in "If:"; locks end at their timeout.
#include "web/dav/dav_lock_table.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "tests/support/foundation/binstr_text.h"
#include "web/dav/dav_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The table takes the time from its caller, so the tests fix it here and move the clock by adding
// seconds, without waiting.
constexpr int64_t kNow = 1'800'000'000;

// The owner holds an escaped ampersand, so a test can see it decoded in the lock and escaped again
// in the answer.
const char kExclusiveWriteBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype><D:owner>Owner &amp; Co</D:owner></D:lockinfo>";

// One LOCK or UNLOCK of a path by a user, with the body parsed.
struct LockCall {
    // The parsed document sits beside the request because request.body is taken from its tree,
    // which therefore has to live as long as the request does.
    CXMLDocument document;
    CDavLockRequest request;

    // A null body leaves request.body unset, which is how the tests form a refresh or an UNLOCK.
    // The parse is checked with EXPECT because the ASSERT macros of gtest return from the
    // function, which a constructor does not allow.
    LockCall(const char* user, const char* path, const char* body = kExclusiveWriteBody)
    {
        request.user = user;
        request.path = path;
        request.now = kNow;
        if (body) {
            EXPECT_EQ(document.Parse(static_cast<int32_t>(strlen(body)), body, nullptr), kXMLParsed);
            request.body = document.root;
        }
    }
};

// Builds an untagged "If:" value with one list that names the lock's token. The lock is
// dereferenced, so it must be non-null and still in the table.
std::string IfOf(const CDavLock* lock)
{
    return "(<" + Text(lock->token) + ">)";
}

TEST(DavLockTable, LockOfUnmappedPathAnswersItsLockDiscovery)
{
    CDavLockTable table;
    // The trailing slash is deliberate: the lock is stored and found under the path without it.
    LockCall call("bob", "/shared/new.txt/");
    CDavLock* lock = nullptr;
    ASSERT_EQ(table.Lock(call.request, &lock), kDavOK);
    // The fatal check comes first because the lines below dereference the lock.
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(Text(lock->path), "/shared/new.txt");
    EXPECT_EQ(table.FindByPath("/shared/new.txt", kNow), lock);
    EXPECT_EQ(Text(lock->owner), "Owner & Co");

    CStr answer;
    lock->AppendLockAnswer(answer, kNow);
    const std::string text = Text(answer);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with this prefix.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<a:prop xmlns:a=\"DAV:\"><a:lockdiscovery><a:activelock>", 0), 0u)
        << text;
    // The request sets neither Depth nor Timeout, so the answer shows the defaults: infinite depth
    // and 604800 seconds, which is 7 * 24 * 3600, or seven days.
    for (const char* part : {"<a:locktype><a:write/>", "<a:lockscope><a:exclusive/>",
                             "<owner xmlns=\"DAV:\">Owner &amp; Co</owner>", "<a:depth>infinity</a:depth>",
                             "<a:timeout>Second-604800</a:timeout>"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_NE(text.find("<a:href>" + Text(lock->token) + "</a:href>"), std::string::npos);
    EXPECT_TRUE(text.ends_with("</a:activelock>\n</a:lockdiscovery>\r\n</a:prop>\r\n")) << text;
    // The answer is well-formed XML.
    CXMLDocument parsed;
    EXPECT_EQ(parsed.Parse(answer.length, answer.data, nullptr), kXMLParsed);
}

// The rows run against one table that holds bob's lock. Each must leave exactly that lock in
// place, whether it is refreshed or refused, so no row depends on the one before. Bob himself
// meets 423 when he sends a body without the token: being the holder is not enough to lock the
// path twice.
TEST(DavLockTable, HolderRefreshesOthersMeetLocked)
{
    CDavLockTable table;
    LockCall first("bob", "/shared/a.txt");
    CDavLock* lock = nullptr;
    ASSERT_EQ(table.Lock(first.request, &lock), kDavOK);

    struct Case {
        const char* what;
        const char* user;
        bool withToken;
        bool withBody;
        int status;
    } cases[] = {
        {"holder again by path: a second lock", "bob", false, true, kDavLocked},
        {"holder by token, no body", "bob", true, false, kDavOK},
        {"another user by path", "alice", false, true, kDavLocked},
        {"another user with the token", "alice", true, false, kDavLocked},
        {"no session by path", nullptr, false, true, kDavLocked},
        {"no session with the token", nullptr, true, false, kDavLocked},
    };
    for (const Case& c : cases) {
        LockCall call(c.user, "/shared/a.txt", c.withBody ? kExclusiveWriteBody : nullptr);
        const std::string ifValue = IfOf(lock);
        if (c.withToken)
            call.request.ifHeader = ifValue.c_str();
        CDavLock* got = nullptr;
        EXPECT_EQ(table.Lock(call.request, &got), c.status) << c.what;
        // A refresh hands back the very lock that was made first, while a refusal leaves the
        // caller's pointer null.
        EXPECT_EQ(got, c.status == kDavOK ? lock : nullptr) << c.what;
        EXPECT_EQ(table.Count(), 1u) << c.what;
    }

    // An "If:" naming a token no lock has is no new lock in disguise.
    LockCall stale("bob", "/shared/a.txt", nullptr);
    // The token is well formed but belongs to no lock. Without a body this can only be meant as a
    // refresh, so the answer is 412 and the count stays at one.
    stale.request.ifHeader = "(<opaquelocktoken:00000000-0000-4000-8000-000000000000>)";
    CDavLock* got = nullptr;
    EXPECT_EQ(table.Lock(stale.request, &got), kDavPreconditionFailed);
    EXPECT_EQ(table.Count(), 1u);
}

// Every lock stays in memory until it ends: one user, everyone without a
// session, and the folder in all hold a bounded number, and a new lock
// beyond is refused with 507 while refreshes and other users go on.
TEST(DavLockTable, LocksAreBoundedPerUserAndInAll)
{
    CDavLockTable table;
    // Returns just the status; the request and its parsed body end with the call, while the lock
    // stays in the table.
    auto lockAs = [&table](const char* user, const std::string& path) {
        LockCall call(user, path.c_str());
        CDavLock* lock = nullptr;
        return table.Lock(call.request, &lock);
    };
    for (size_t i = 0; i < CDavLockTable::kMaxLocksPerUser; ++i)
        ASSERT_EQ(lockAs("bob", "/shared/bob" + std::to_string(i)), kDavOK) << i;
    EXPECT_EQ(lockAs("bob", "/shared/one-more"), kDavInsufficientStorage);
    EXPECT_EQ(lockAs("alice", "/shared/alice"), kDavOK);
    // Requests with a null user share one allowance, as if they were a single user, so the next
    // one after this loop is refused although bob's and alice's locks are counted apart.
    for (size_t i = 0; i < CDavLockTable::kMaxLocksPerUser; ++i)
        ASSERT_EQ(lockAs(nullptr, "/shared/anonymous" + std::to_string(i)), kDavOK) << i;
    EXPECT_EQ(lockAs(nullptr, "/shared/anonymous-more"), kDavInsufficientStorage);

    // The holder still refreshes a lock it has.
    CDavLock* held = table.FindByPath("/shared/bob0", kNow);
    ASSERT_NE(held, nullptr);
    // Bob is at his bound here, yet the refresh passes because it adds no lock.
    LockCall refresh("bob", "/shared/bob0", nullptr);
    const std::string ifValue = IfOf(held);
    refresh.request.ifHeader = ifValue.c_str();
    CDavLock* got = nullptr;
    EXPECT_EQ(table.Lock(refresh.request, &got), kDavOK);

    // Many users fill the folder up to its bound in all.
    for (size_t i = table.Count(); i < CDavLockTable::kMaxLocks; ++i)
        ASSERT_EQ(lockAs(("user" + std::to_string(i % 50)).c_str(), "/shared/f" + std::to_string(i)), kDavOK) << i;
    // The newcomer holds no lock yet, so this refusal can come only from the bound on the whole
    // table. The loop above started at the current count and added one lock a turn, spread over 50
    // user names so that none of them met the bound per user first.
    EXPECT_EQ(lockAs("newcomer", "/shared/newcomer"), kDavInsufficientStorage);
    EXPECT_EQ(table.Count(), CDavLockTable::kMaxLocks);
    // An unlock makes room.
    LockCall unlock("bob", "/shared/bob1", nullptr);
    // A Lock-Token value is the token in angle brackets, without the parentheses that "If:" puts
    // around a list.
    const std::string token = "<" + Text(table.FindByPath("/shared/bob1", kNow)->token) + ">";
    unlock.request.lockToken = token.c_str();
    EXPECT_EQ(table.Unlock(unlock.request), kDavNoContent);
    EXPECT_EQ(lockAs("newcomer", "/shared/newcomer"), kDavOK);
}

// Each row takes a first lock as bob and then tries a second as alice. A null depth means no Depth
// header and counts as infinite, which is why the lock on /s blocks /s/f in the fourth row but not
// with depth 0 in the fifth. The last row guards the path comparison: /s/f2 starts with the text
// /s/f but does not lie below it.
TEST(DavLockTable, OverlappingLocksShareOnlyWhenBothAreShared)
{
    const char* sharedBody =
        "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/></D:lockscope>"
        "<D:locktype><D:write/></D:locktype></D:lockinfo>";
    struct Case {
        const char* what;
        const char* firstPath;
        const char* firstDepth;
        bool firstShared;
        const char* secondPath;
        const char* secondDepth;
        bool secondShared;
        int second;
    } cases[] = {
        {"two shared", "/s/f", "0", true, "/s/f", "0", true, kDavOK},
        {"shared then exclusive", "/s/f", "0", true, "/s/f", "0", false, kDavLocked},
        {"exclusive then shared", "/s/f", "0", false, "/s/f", "0", true, kDavLocked},
        {"a deep lock above", "/s", nullptr, false, "/s/f", "0", false, kDavLocked},
        {"a shallow lock above", "/s", "0", false, "/s/f", "0", false, kDavOK},
        {"a deep lock over a lock below", "/s/f", "0", false, "/s", "infinity", false, kDavLocked},
        {"a shallow lock over a lock below", "/s/f", "0", false, "/s", "0", false, kDavOK},
        {"a sibling", "/s/f", nullptr, false, "/s/f2", nullptr, false, kDavOK},
    };
    for (const Case& c : cases) {
        // A new table for each row keeps the locks of earlier rows from getting in the way.
        CDavLockTable table;
        LockCall first("bob", c.firstPath, c.firstShared ? sharedBody : kExclusiveWriteBody);
        first.request.depth = c.firstDepth;
        CDavLock* lock = nullptr;
        ASSERT_EQ(table.Lock(first.request, &lock), kDavOK) << c.what;
        LockCall second("alice", c.secondPath, c.secondShared ? sharedBody : kExclusiveWriteBody);
        second.request.depth = c.secondDepth;
        EXPECT_EQ(table.Lock(second.request, &lock), c.second) << c.what;
    }

    // A write under two shared locks needs one of their tokens.
    CDavLockTable table;
    CDavLock* bobs = nullptr;
    CDavLock* alices = nullptr;
    LockCall bob("bob", "/s/f", sharedBody);
    LockCall alice("alice", "/s/f", sharedBody);
    ASSERT_EQ(table.Lock(bob.request, &bobs), kDavOK);
    ASSERT_EQ(table.Lock(alice.request, &alices), kDavOK);
    // CheckWrite answers 0 when the write may go on and an HTTP status when it must be refused.
    EXPECT_EQ(table.CheckWrite("/s/f", nullptr, "", false, kNow), kDavLocked);
    // Alice's token alone is enough although bob's lock covers the path too. The temporary string
    // from IfOf lives until the whole call has ended, so its c_str() stays valid inside
    // CheckWrite.
    EXPECT_EQ(table.CheckWrite("/s/f", IfOf(alices).c_str(), "", false, kNow), 0);
    // A deep lock reaches what lies below it, and an UNLOCK there.
    LockCall deep("bob", "/d", kExclusiveWriteBody);
    CDavLock* deepLock = nullptr;
    ASSERT_EQ(table.Lock(deep.request, &deepLock), kDavOK);
    EXPECT_EQ(table.CheckWrite("/d/x/y", nullptr, "", false, kNow), kDavLocked);
    EXPECT_EQ(table.CheckWrite("/d/x/y", IfOf(deepLock).c_str(), "", false, kNow), 0);
    // The UNLOCK names /d/x, below the locked /d. The token still finds the deep lock, and the
    // whole lock goes, not just the part under /d/x.
    LockCall unlock("bob", "/d/x", nullptr);
    const std::string token = "<" + Text(deepLock->token) + ">";
    unlock.request.lockToken = token.c_str();
    EXPECT_EQ(table.Unlock(unlock.request), kDavNoContent);
    EXPECT_EQ(table.CheckWrite("/d/x/y", nullptr, "", false, kNow), 0);
}

// With a null user on both sides there is no name to tell holders apart, so the token carries the
// refresh and the release. This differs from a lock that has a user: UnlockAnswers shows a null
// user refused with 401 even when the token is right.
TEST(DavLockTable, LockMadeWithoutSessionIsRefreshedAndReleasedByItsTokenOnly)
{
    CDavLockTable table;
    LockCall make(nullptr, "/pub/x");
    CDavLock* lock = nullptr;
    ASSERT_EQ(table.Lock(make.request, &lock), kDavOK);
    const std::string ifValue = IfOf(lock);
    LockCall refresh(nullptr, "/pub/x", nullptr);
    refresh.request.ifHeader = ifValue.c_str();
    CDavLock* got = nullptr;
    EXPECT_EQ(table.Lock(refresh.request, &got), kDavOK);
    LockCall unlock(nullptr, "/pub/x", nullptr);
    const std::string token = "<" + Text(lock->token) + ">";
    unlock.request.lockToken = token.c_str();
    EXPECT_EQ(table.Unlock(unlock.request), kDavNoContent);
    EXPECT_EQ(table.Count(), 0u);
}

// The steps act on one lock and their order matters, since each starts from the timeout the last
// one left. 3600 lowers 604800, then 7200 leaves 3600 as it is. 4100000000 does not fit in an
// int32_t and must not wrap to a small or negative number. A value without a readable number
// changes nothing.
TEST(DavLockTable, TimeoutIsLoweredNeverRaised)
{
    CDavLockTable table;
    struct Step {
        const char* timeout;
        int32_t expected;
    } steps[] = {
        {nullptr, 604800},
        {"Infinite", 604800},
        {"Second-3600", 3600},
        {"Second-7200", 3600},
        {"Infinite, Second-4100000000", 3600},
        {"Second-60", 60},
        {"Second-x", 60},
    };
    CDavLock* lock = nullptr;
    std::string ifValue;
    for (const Step& step : steps) {
        // The first step has no lock yet and sends a body to make one; the later steps send no
        // body and refresh it by its token.
        LockCall call("bob", "/shared/t", lock ? nullptr : kExclusiveWriteBody);
        if (lock) {
            ifValue = IfOf(lock);
            call.request.ifHeader = ifValue.c_str();
        }
        call.request.timeoutHeader = step.timeout;
        ASSERT_EQ(table.Lock(call.request, &lock), kDavOK) << (step.timeout ? step.timeout : "none");
        // The expected value is the timeout in force after the step, not the one the header asked
        // for.
        EXPECT_EQ(lock->timeout, step.expected) << (step.timeout ? step.timeout : "none");
    }
}

TEST(DavLockTable, UnlockAnswers)
{
    CDavLockTable table;
    LockCall make("bob", "/shared/u");
    CDavLock* lock = nullptr;
    ASSERT_EQ(table.Lock(make.request, &lock), kDavOK);
    // The text is copied out of the lock, so it stays usable after the lock has been released.
    const std::string token = "<" + Text(lock->token) + ">";

    // The rows share one lock and each must leave it in place. A known token sent for a path
    // outside its lock is 409, like an unknown one, whereas the right token and path from the
    // wrong user give 401.
    struct Case {
        const char* what;
        const char* user;
        const char* path;
        const char* lockToken;
        int status;
    } cases[] = {
        {"no Lock-Token header", "bob", "/shared/u", nullptr, kDavBadRequest},
        {"an empty token", "bob", "/shared/u", "<>", kDavBadRequest},
        {"an unknown token", "bob", "/shared/u", "<opaquelocktoken:nope>", kDavConflict},
        {"the token on another path", "bob", "/shared/other", token.c_str(), kDavConflict},
        {"another user", "alice", "/shared/u", token.c_str(), kDavUnauthorized},
        {"no session", nullptr, "/shared/u", token.c_str(), kDavUnauthorized},
    };
    for (const Case& c : cases) {
        LockCall call(c.user, c.path, nullptr);
        call.request.lockToken = c.lockToken;
        EXPECT_EQ(table.Unlock(call.request), c.status) << c.what;
        EXPECT_EQ(table.Count(), 1u) << c.what;
    }
    // The trailing slash must not matter here either, so the lock made at /shared/u is found and
    // released.
    LockCall holder("bob", "/shared/u/", nullptr);
    holder.request.lockToken = token.c_str();
    EXPECT_EQ(table.Unlock(holder.request), kDavNoContent);
    EXPECT_EQ(table.FindByPath("/shared/u", kNow), nullptr);
}

// Every request carries the same kNow, so the time alone cannot make the tokens differ. Three
// paths, each locked twice, give six tokens, and the set would drop a duplicate and end up
// smaller.
TEST(DavLockTable, TokensMadeInOneSecondDiffer)
{
    CDavLockTable table;
    std::set<std::string> tokens;
    for (const char* path : {"/s/a", "/s/b", "/s/c"}) {
        LockCall call("bob", path);
        CDavLock* lock = nullptr;
        ASSERT_EQ(table.Lock(call.request, &lock), kDavOK);
        EXPECT_EQ(Text(lock->token).rfind("opaquelocktoken:", 0), 0u);
        // The token is copied before the UNLOCK, because the lock must not be read once it has
        // left the table.
        tokens.insert(Text(lock->token));
        // The same path locked again in the same second, after an unlock.
        const std::string token = "<" + Text(lock->token) + ">";
        call.request.lockToken = token.c_str();
        ASSERT_EQ(table.Unlock(call.request), kDavNoContent);
        LockCall again("bob", path);
        ASSERT_EQ(table.Lock(again.request, &lock), kDavOK);
        tokens.insert(Text(lock->token));
    }
    EXPECT_EQ(tokens.size(), 6u);
}

// On a locked path the token is looked for first: missing, foreign or negated, it gives 423, and
// only when it is submitted does a failing entity tag give 412. On an unlocked path there is no
// token to demand, so a condition that fails is 412 at once. A malformed value is 400.
TEST(DavLockTable, WritesToLockedPathsNeedTheToken)
{
    CDavLockTable table;
    LockCall make("bob", "/shared/dir/file.txt");
    CDavLock* lock = nullptr;
    ASSERT_EQ(table.Lock(make.request, &lock), kDavOK);
    const std::string token = Text(lock->token);
    const std::string own = "(<" + token + ">)";
    const std::string tagged = "<http://host/shared/dir/file.txt> (<" + token + ">)";
    const std::string withEtag = "(<" + token + "> [\"e1\"])";
    // The first list fails on a path without that lock, but the second is true there, and one true
    // list is enough.
    const std::string orNot = "(<opaquelocktoken:other>) (Not <DAV:no-lock>)";
    const std::string negated = "(Not <" + token + ">)";

    struct Case {
        const char* what;
        const char* path;
        const char* ifHeader;
        const char* entityTag;
        // Set when the operation also touches what lies under the path, as a delete of a folder
        // does; locks further down then count too.
        bool below;
        int status;
    } cases[] = {
        {"no If", "/shared/dir/file.txt", nullptr, "", false, kDavLocked},
        {"its token", "/shared/dir/file.txt", own.c_str(), "", false, 0},
        {"its token, trailing slash", "/shared/dir/file.txt/", own.c_str(), "", false, 0},
        {"its token tagged with the resource", "/shared/dir/file.txt", tagged.c_str(), "", false, 0},
        {"token and matching entity tag", "/shared/dir/file.txt", withEtag.c_str(), "\"e1\"", false, 0},
        {"token and another entity tag", "/shared/dir/file.txt", withEtag.c_str(), "\"e2\"", false,
         kDavPreconditionFailed},
        {"another token", "/shared/dir/file.txt", "(<opaquelocktoken:other>)", "", false, kDavLocked},
        {"its token negated", "/shared/dir/file.txt", negated.c_str(), "", false, kDavLocked},
        {"not a well-formed If", "/shared/dir/file.txt", "(<unclosed", "", false, kDavBadRequest},
        {"the parent, alone", "/shared/dir", nullptr, "", false, 0},
        {"the parent with what is under it", "/shared/dir", nullptr, "", true, kDavLocked},
        {"the parent with the token", "/shared/dir", own.c_str(), "", true, 0},
        {"a sibling with a longer name", "/shared/dir/file.txt2", nullptr, "", true, 0},
        {"an unlocked path, a token of nothing", "/shared/free", "(<opaquelocktoken:gone>)", "", false,
         kDavPreconditionFailed},
        {"an unlocked path, one list holds", "/shared/free", orNot.c_str(), "", false, 0},
        {"an unlocked path, no If", "/shared/free", nullptr, "", false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.CheckWrite(c.path, c.ifHeader, c.entityTag, c.below, kNow), c.status) << c.what;

    // A delete with the token goes ahead and leaves no lock behind.
    ASSERT_EQ(table.CheckWrite("/shared/dir", own.c_str(), "", true, kNow), 0);
    // CheckWrite leaves the locks in place, so the caller removes them itself once the delete is
    // done. The flag extends the removal to locks below the path; the lock here is on a file
    // inside the folder.
    table.RemoveAt("/shared/dir", true);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.CheckWrite("/shared/dir/file.txt", nullptr, "", false, kNow), 0);
}

TEST(DavLockTable, LocksEndAtTheirTimeout)
{
    CDavLockTable table;
    LockCall make("bob", "/shared/e");
    make.request.timeoutHeader = "Second-100";
    CDavLock* lock = nullptr;
    ASSERT_EQ(table.Lock(make.request, &lock), kDavOK);
    // Made at kNow with 100 seconds, the lock still holds at 99.
    EXPECT_EQ(table.CheckWrite("/shared/e", nullptr, "", false, kNow + 99), kDavLocked);
    // A refresh starts the timeout again.
    LockCall refresh("bob", "/shared/e", nullptr);
    const std::string ifValue = IfOf(lock);
    refresh.request.ifHeader = ifValue.c_str();
    // The refresh must come before the lock ends. It sends no Timeout, so the 100 seconds are kept
    // and counted from here: 99 + 100 = 199, which makes 198 the last locked second and 199 the
    // first free one.
    refresh.request.now = kNow + 99;
    ASSERT_EQ(table.Lock(refresh.request, &lock), kDavOK);
    EXPECT_EQ(table.CheckWrite("/shared/e", nullptr, "", false, kNow + 198), kDavLocked);
    EXPECT_EQ(table.CheckWrite("/shared/e", nullptr, "", false, kNow + 199), 0);
    // The expired lock is gone from the table as well, not merely ignored, so it no longer counts
    // towards the bounds.
    EXPECT_EQ(table.Count(), 0u);
    // Another user may lock it now.
    LockCall other("alice", "/shared/e");
    other.request.now = kNow + 199;
    EXPECT_EQ(table.Lock(other.request, &lock), kDavOK);
}

}  // namespace
