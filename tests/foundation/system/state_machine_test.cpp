/*
 * Drives small state machines by hand-set time and checks where each step leaves them. A step can
 * run the current state's handler, whose result names the next state, or end a state that has
 * lasted longer than the time-out; either way the outcome shows in the step's return value and in
 * the machine's public fields. Machines built on TestClock share one global time, which the
 * fixture sets to 1000 before each test. A machine has to be entered with SetState, or have its
 * fields set directly, before a step does any work. Further tests cover who owns the states, a
 * table of command states and the texts written for an operation.
 */
#include "foundation/system/job_op.h"
#include "foundation/system/state_machine.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Time stands still unless a test assigns this. A machine notices a change only when it next reads
// its clock, so tests can hold an old and a new time side by side.
time_t g_now = 0;

time_t TestClock()
{
    return g_now;
}

// A small line dialogue: a greeting, then commands until QUIT. An empty
// input queue keeps the machine waiting; an unknown command fails into the
// error state, which answers and goes back to waiting.
enum { kConnect = 0, kWait = 1, kReply = 2, kError = 4, kQuit = 5, kFinished = 6 };

// State ids are also indexes into the table. Id 3 is left out on purpose, so index 3 is a gap and
// 7 is the first index past the end; later tests rely on both.
class CDialogue : public CFixedStateMachine {
public:
    std::deque<std::string> input;
    std::vector<std::string> output;
    std::vector<int> handled;
    int timeouts = 0;

    CDialogue() : CFixedStateMachine(TestClock)
    {
        // The arguments are id, next, error-next and name. Adding id 0 first also makes it the
        // current state, though the machine doesn't run until SetState is called.
        Add(new CState(kConnect, kWait, kFinished, "CONNECT"));
        Add(new CState(kWait, kReply, kError, "WAITCOMMAND"));
        Add(new CState(kReply, kWait, kError, "REPLY"));
        Add(new CState(kError, kWait, kFinished, "ERROR"));
        Add(new CState(kQuit, kFinished, kFinished, "QUIT"));
        Add(new CState(kFinished, -1, -1, "FINISHED"));
    }

    // The assertion needs a function that returns void, so it can't stand in the constructor.
    // AddState takes the address of the pointer because it clears the pointer once the machine
    // owns the state.
    void Add(CState* state) { ASSERT_EQ(AddState(&state), 0); }

    std::string CurrentName()
    {
        // A gap in the table gives null, which becomes an empty name.
        CState* state = states.GetAt(current);
        return state && state->name.data ? state->name.data : "";
    }

    // The result steers the machine: the state's own id stays, another id moves there, and a
    // negative value moves to the state's error-next.
    int HandleState(CState* state) override
    {
        handled.push_back(state->id);
        switch (state->id) {
        case kConnect:
            output.push_back("220 ready");
            return state->next;
        case kWait:
            // This state only looks at the front command and leaves it queued. The reply and error
            // states remove it, so each answered command is taken out once; QUIT stays in the
            // queue.
            if (input.empty())
                return state->id;
            if (input.front() == "QUIT")
                return kQuit;
            if (input.front() != "NOOP")
                return -1;
            return state->next;
        case kReply:
        case kError:
            output.push_back(state->id == kReply ? "250 ok" : "500 unknown");
            // The queue must not be empty here. A time-out can enter the error state with no
            // command waiting, so a test has to supply input or set another state before it steps
            // again.
            input.pop_front();
            return state->next;
        case kQuit:
            output.push_back("221 bye");
            return state->next;
        default:
            // Clearing running parks the machine: this step still counts as stayed, and later ones
            // are idle.
            running = 0;
            return state->id;
        }
    }

    void OnTimeout() override { ++timeouts; }
};

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override { g_now = 1000; }
};

TEST_F(StateMachineTest, DialogueRunsStepByStep)
{
    CDialogue dialogue;
    dialogue.SetState(kConnect);
    dialogue.input = {"NOOP", "BOGUS", "QUIT"};

    struct Expected {
        int seconds;  // clock advance before the step
        int result;
        const char* state;  // current state after the step
    };
    // Each answered command takes two steps. NOOP goes from WAITCOMMAND to REPLY and back. BOGUS
    // makes the handler return -1, so the machine takes the error-next of WAITCOMMAND and returns
    // from there. QUIT goes on to FINISHED, which needs one more step to park itself.
    const Expected steps[] = {
        {0, kStepMoved, "WAITCOMMAND"},
        {5, kStepMoved, "REPLY"},
        {0, kStepMoved, "WAITCOMMAND"},
        {0, kStepMoved, "ERROR"},  // negative result: error-next
        {0, kStepMoved, "WAITCOMMAND"},
        {0, kStepMoved, "QUIT"},
        {0, kStepMoved, "FINISHED"},
        {0, kStepStayed, "FINISHED"},  // parks itself
        {0, kStepIdle, "FINISHED"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        g_now += steps[i].seconds;
        EXPECT_EQ(dialogue.Step(), steps[i].result) << "step " << i;
        EXPECT_EQ(dialogue.CurrentName(), steps[i].state) << "step " << i;
    }
    EXPECT_EQ(dialogue.output,
              (std::vector<std::string>{"220 ready", "250 ok", "500 unknown", "221 bye"}));
    EXPECT_EQ(dialogue.handled.size(), 8u);  // the parked step ran nothing
    EXPECT_EQ(dialogue.timeouts, 0);
    // The clock reaches 1005 before the second step and stays there. The final step that stayed
    // and the idle one don't set a new entry time.
    EXPECT_EQ(dialogue.entryTime, 1005);  // the last move
}

TEST_F(StateMachineTest, WaitingStateTimesOutIntoErrorNext)
{
    struct Case {
        int timeout;
        int waited;
        int result;
        int state;
    };
    // A state times out only when the time waited is greater than the limit: 60 of 60 stays, 61 of
    // 60 ends it. A limit of 0 therefore still allows steps within the second of entry.
    const Case cases[] = {
        {60, 0, kStepStayed, kWait},
        {60, 60, kStepStayed, kWait},  // not above the time-out yet
        {60, 61, kStepTimedOut, kError},
        {5, 6, kStepTimedOut, kError},
        {0, 0, kStepStayed, kWait},
        {0, 1, kStepTimedOut, kError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "timeout " << c.timeout << " waited " << c.waited);
        g_now = 1000;
        CDialogue dialogue;
        dialogue.timeout = c.timeout;
        dialogue.SetState(kWait);
        g_now += c.waited;
        EXPECT_EQ(dialogue.Step(), c.result);
        EXPECT_EQ(dialogue.current, c.state);
        EXPECT_EQ(dialogue.timeouts, c.result == kStepTimedOut ? 1 : 0);
        // The step stores the time it read whether or not the state changes.
        EXPECT_EQ(dialogue.clock, g_now);
        // Staying keeps the entry time of 1000. A time-out sets it to the current time, so the
        // error state starts with a full wait of its own.
        EXPECT_EQ(dialogue.entryTime, c.result == kStepTimedOut ? g_now : 1000);
    }
}

TEST_F(StateMachineTest, TimeOutCountsFromEntryIntoTheCurrentState)
{
    CDialogue dialogue;
    dialogue.SetState(kConnect);
    // The 50 seconds spent in CONNECT don't count against WAITCOMMAND. It is entered at 1050,
    // stays at 1110 after 60 seconds and times out at 1111 after 61.
    g_now += 50;
    EXPECT_EQ(dialogue.Step(), kStepMoved);  // enters WAITCOMMAND at 1050
    g_now += 60;
    EXPECT_EQ(dialogue.Step(), kStepStayed);
    g_now += 1;
    EXPECT_EQ(dialogue.Step(), kStepTimedOut);
    EXPECT_EQ(dialogue.current, kError);

    // An owner restarts the time-out while data still flows.
    dialogue.SetState(kWait);
    g_now += 59;
    EXPECT_EQ(dialogue.Step(), kStepStayed);
    // The state was entered at 1111 and this moves its entry time to 1170. At 1229 it has waited
    // 59 seconds by the new mark, where 118 by the old one would have timed it out.
    dialogue.entryTime = g_now;
    g_now += 59;
    EXPECT_EQ(dialogue.Step(), kStepStayed);
    EXPECT_EQ(dialogue.timeouts, 1);
}

TEST_F(StateMachineTest, CheckTimeoutOutsideTheTable)
{
    struct Case {
        const char* what;
        int current;
        int after;
        int nextStep;
    };
    // The time-out is counted and the entry time set even where no state exists. Only -1 is
    // changed, to 7, the number of table slots; an index that is already a gap or too large is
    // kept.
    const Case cases[] = {
        {"no current state parks past the table", -1, 7, kStepIdle},
        {"a gap stays", 3, 3, kStepIdle},
        {"beyond the table stays", 40, 40, kStepIdle},
        {"a state takes its error-next", kReply, kError, kStepMoved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDialogue dialogue;
        // The fields are set directly, not through SetState, so the entry time is still 0 and the
        // given time of 1061 is past the limit of 60.
        dialogue.running = 1;
        dialogue.current = c.current;
        EXPECT_EQ(dialogue.CheckTimeout(1061), kStepTimedOut);
        EXPECT_EQ(dialogue.current, c.after);
        EXPECT_EQ(dialogue.timeouts, 1);
        EXPECT_EQ(dialogue.entryTime, 1061);
        // Needed for the last case, where the error state removes a command. The step reads the
        // clock as 1000, which is before the entry time of 1061, so it can't time out again.
        dialogue.input = {"NOOP"};
        EXPECT_EQ(dialogue.Step(), c.nextStep);
    }
}

TEST_F(StateMachineTest, CheckTimeoutWithTheCachedClock)
{
    CDialogue dialogue;
    dialogue.SetState(kWait);
    dialogue.clock = 1060;
    // With -1 the check uses the stored clock and doesn't read a new one. The state was entered at
    // 1000, so 1060 stays and 1061 times out.
    EXPECT_EQ(dialogue.CheckTimeout(-1), kStepStayed);
    EXPECT_EQ(dialogue.clock, 1060);
    dialogue.clock = 1061;
    EXPECT_EQ(dialogue.CheckTimeout(-1), kStepTimedOut);
    EXPECT_EQ(dialogue.entryTime, 1061);
    EXPECT_EQ(dialogue.current, kError);
    // Going back in time is accepted: 1000 less the entry time of 1061 is negative, so nothing
    // times out.
    EXPECT_EQ(dialogue.CheckTimeout(1000), kStepStayed);  // a given time is stored
    EXPECT_EQ(dialogue.clock, 1000);
}

TEST_F(StateMachineTest, NothingToRun)
{
    struct Case {
        const char* what;
        void (*prepare)(CDialogue&);
    };
    // Lambdas that capture nothing convert to plain function pointers, which is what lets the
    // table hold them. In the first case the current state is valid, but the machine isn't
    // running.
    const Case cases[] = {
        {"never entered", [](CDialogue&) {}},
        {"parked", [](CDialogue& d) { d.SetState(kWait); d.running = 0; }},
        {"current is a gap", [](CDialogue& d) { d.SetState(3); }},
        {"current beyond the table", [](CDialogue& d) { d.SetState(7); }},
        {"current negative", [](CDialogue& d) { d.SetState(-1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDialogue dialogue;
        c.prepare(dialogue);
        int before = dialogue.current;
        // This is far beyond the limit of 60, so the zero time-outs checked below show that an
        // idle step doesn't apply the time-out at all.
        g_now += 1000;
        EXPECT_EQ(dialogue.Step(), kStepIdle);
        EXPECT_TRUE(dialogue.handled.empty());
        EXPECT_EQ(dialogue.current, before);
        EXPECT_EQ(dialogue.timeouts, 0);
    }

    class CEmpty : public CFixedStateMachine {
    public:
        CEmpty() : CFixedStateMachine(TestClock) {}
        int HandleState(CState*) override { return 0; }
        void OnTimeout() override {}
    } empty;
    // With no states at all even index 0 lies outside the table.
    empty.SetState(0);
    EXPECT_EQ(empty.Step(), kStepIdle);
}

TEST_F(StateMachineTest, HandlerResultOutsideTheTableIsEnteredUnchecked)
{
    class CJumper : public CDialogue {
    public:
        // A result that isn't negative is taken as the next id without a look at the table. The
        // step counts as a move, and the missing state shows only at the next step, which is idle.
        int HandleState(CState*) override { return 42; }
    } jumper;
    jumper.SetState(kConnect);
    EXPECT_EQ(jumper.Step(), kStepMoved);
    EXPECT_EQ(jumper.current, 42);
    EXPECT_EQ(jumper.Step(), kStepIdle);
}

TEST_F(StateMachineTest, ErrorNextOfNoneLeavesNothingToRun)
{
    class CFailing : public CDialogue {
    public:
        // The negative value only selects the error path and isn't kept: the new current state is
        // the error-next of FINISHED, -1, not -5.
        int HandleState(CState*) override { return -5; }
    } failing;
    failing.SetState(kFinished);  // error next -1
    EXPECT_EQ(failing.Step(), kStepMoved);
    EXPECT_EQ(failing.current, -1);
    EXPECT_EQ(failing.Step(), kStepIdle);
}

TEST_F(StateMachineTest, ConstructionAndSetState)
{
    g_now = 777;
    // Construction reads the clock once but enters no state, so the entry time is 0 until
    // SetState.
    CDialogue dialogue;
    EXPECT_EQ(dialogue.timeout, 60);
    EXPECT_EQ(dialogue.clock, 777);
    EXPECT_EQ(dialogue.running, 0);
    EXPECT_EQ(dialogue.IsRunning(), 0);
    EXPECT_EQ(dialogue.entryTime, 0);
    EXPECT_EQ(dialogue.current, kConnect);  // the first state added had id 0
    EXPECT_EQ(dialogue.stateFlag, 0);

    dialogue.stateFlag = 1;
    g_now = 900;
    // Entering a state reads the clock again, stores it as the entry time, starts the machine and
    // clears the owner's flag. A move made by Step leaves that flag alone.
    EXPECT_EQ(dialogue.SetState(kReply), 0);
    EXPECT_EQ(dialogue.IsRunning(), 1);
    EXPECT_EQ(dialogue.current, kReply);
    EXPECT_EQ(dialogue.clock, 900);
    EXPECT_EQ(dialogue.entryTime, 900);
    EXPECT_EQ(dialogue.stateFlag, 0);

    // Moving through Step keeps the owner's flag.
    dialogue.stateFlag = 1;
    dialogue.input = {"NOOP"};
    EXPECT_EQ(dialogue.Step(), kStepMoved);
    EXPECT_EQ(dialogue.stateFlag, 1);
}

TEST_F(StateMachineTest, DefaultClockIsTheSystemClock)
{
    class CPlain : public CFixedStateMachine {
    public:
        int HandleState(CState* state) override { return state->id; }
        void OnTimeout() override {}
    };
    time_t before = time(nullptr);
    CPlain plain;
    EXPECT_GE(plain.clock, before);
    // The machine's reading must lie between one taken before its construction and one taken after
    // it, which holds even when the second changes in between.
    EXPECT_LE(plain.clock, time(nullptr));
}

TEST_F(StateMachineTest, NowReadsTheClockOnEvery101stCall)
{
    CDialogue dialogue;
    g_now = 2000;
    // Now answers from the stored time and counts its calls. The first 100 calls still give the
    // 1000 read at construction; the 101st reads 2000 and sets the count back to 0. A caller can
    // thus get a time that is up to 100 calls old.
    for (int call = 1; call <= 100; ++call)
        ASSERT_EQ(dialogue.Now(), 1000) << "call " << call;
    EXPECT_EQ(dialogue.clockCalls, 100);
    EXPECT_EQ(dialogue.Now(), 2000);
    EXPECT_EQ(dialogue.clockCalls, 0);
    g_now = 3000;
    EXPECT_EQ(dialogue.Now(), 2000);
    EXPECT_EQ(dialogue.clockCalls, 1);
}

// A state that counts its destruction, to see who owns it.
class CCountedState : public CState {
public:
    // Points at a counter in the test, which must outlive the state.
    int* deaths;
    CCountedState(int32_t id, int* deaths) : CState(id, -1, -1, "COUNTED"), deaths(deaths) {}
    ~CCountedState() override { ++*deaths; }
};

class CCountedMachine : public CStateMachine<CCountedState> {
public:
    CCountedMachine() : CStateMachine<CCountedState>(TestClock) {}
    int HandleState(CCountedState* state) override { return state->id; }
    void OnTimeout() override {}
};

TEST_F(StateMachineTest, AddStateStoresByIdAndOwns)
{
    // Declared outside the block, so it still exists when the machine deletes its states at the
    // end of that block.
    int deaths = 0;
    {
        CCountedMachine machine;
        // The table grows to the highest id plus one, here 6, with null at 1, 3 and 4. Only the
        // very first state added can become current by having id 0, so adding 0 second leaves
        // current at -1.
        for (int id : {2, 0, 5}) {
            CCountedState* state = new CCountedState(id, &deaths);
            EXPECT_EQ(machine.AddState(&state), 0);
            EXPECT_EQ(state, nullptr);
            EXPECT_EQ(machine.current, -1);  // first state was not id 0
        }
        ASSERT_EQ(machine.states.count, 6);
        for (int index = 0; index < 6; ++index) {
            CCountedState* state = machine.states.GetAt(index);
            bool present = index == 0 || index == 2 || index == 5;
            ASSERT_EQ(state != nullptr, present) << index;
            if (present) {
                EXPECT_EQ(state->id, index);
            }
        }

        // Replacing leaves the old state with whoever holds it.
        CCountedState* old = machine.states.GetAt(2);
        CCountedState* replacement = new CCountedState(2, &deaths);
        // Keeps the address, because AddState sets the pointer passed to it to null.
        CCountedState* added = replacement;
        EXPECT_EQ(machine.AddState(&replacement), 0);
        EXPECT_EQ(machine.states.GetAt(2), added);
        EXPECT_EQ(deaths, 0);
        delete old;
        EXPECT_EQ(deaths, 1);

        // A state without a valid id is refused and stays with the caller.
        CCountedState* unnumbered = new CCountedState(-1, &deaths);
        // On refusal the pointer is left as it was, so the caller still owns the state and must
        // delete it.
        EXPECT_EQ(machine.AddState(&unnumbered), kAddStateFailed);
        ASSERT_NE(unnumbered, nullptr);
        delete unnumbered;
        CCountedState* none = nullptr;
        EXPECT_EQ(machine.AddState(&none), kAddStateFailed);
        EXPECT_EQ(machine.AddState(nullptr), kAddStateFailed);
        EXPECT_EQ(machine.states.count, 6);
        // The two deletions made by the test itself are cleared, so the count afterwards covers
        // just the states at 0, 2 and 5.
        deaths = 0;
    }
    EXPECT_EQ(deaths, 3);  // the machine deleted its three states
}

TEST_F(StateMachineTest, FirstStateWithIdZeroBecomesCurrent)
{
    int deaths = 0;
    CCountedMachine machine;
    CCountedState* first = new CCountedState(0, &deaths);
    ASSERT_EQ(machine.AddState(&first), 0);
    EXPECT_EQ(machine.current, 0);
    EXPECT_EQ(machine.running, 0);  // entering needs SetState
    EXPECT_EQ(machine.Step(), kStepIdle);
    // Setting this back to -1 shows that adding a later state doesn't choose a current one, even
    // when there is none.
    machine.current = -1;
    CCountedState* second = new CCountedState(1, &deaths);
    ASSERT_EQ(machine.AddState(&second), 0);
    EXPECT_EQ(machine.current, -1);
}

// The command table of a line-based server, kept in a machine of command
// states, looked up by id and by keyword.
class CCommandMachine : public CStateMachine<CCommandState> {
public:
    CCommandMachine() : CStateMachine<CCommandState>(TestClock) {}
    int HandleState(CCommandState* state) override { return state->id; }
    void OnTimeout() override {}

    // Searches the table in id order, ignoring case, so of two equal keywords the lower id wins.
    // Unused ids are null and skipped, but each stored state must have a keyword, since strcasecmp
    // can't take null.
    CCommandState* Find(const char* word)
    {
        for (int32_t i = 0; i < states.count; ++i) {
            CCommandState* state = states.GetAt(i);
            if (state && strcasecmp(state->keyword.data, word) == 0)
                return state;
        }
        return nullptr;
    }
};

TEST_F(StateMachineTest, CommandStateTable)
{
    CCommandMachine machine;
    struct Row {
        int id, next, errorNext;
        const char* keyword;
        const char* reply;
        const char* usage;
    };
    const Row rows[] = {
        {20, 12, 94, "HELO", "250 %s\r\n", "HELO <hostname>\r\n"},
        {21, 12, 94, "MAIL", "250 OK\r\n", "MAIL FROM:<address>\r\n"},
        {22, 99, 94, "QUIT", "221 %s\r\n", nullptr},
    };
    for (const Row& row : rows) {
        CCommandState* state = new CCommandState(row.id, row.next, row.errorNext, row.keyword,
                                                 row.reply, row.usage);
        ASSERT_EQ(machine.AddState(&state), 0);
    }
    // The ids begin at 20, so the table has 20 empty slots in front that Find has to pass over.
    EXPECT_EQ(machine.states.count, 23);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.keyword);
        CCommandState* byId = machine.states.GetAt(row.id);
        ASSERT_NE(byId, nullptr);
        std::string lower = row.keyword;
        for (char& c : lower)
            c = static_cast<char>(tolower(c));
        EXPECT_EQ(machine.Find(lower.c_str()), byId);
        // Made without a word of its own, a command state uses its id as the word. The longer
        // constructor used below takes the word first, so 7 and 20 stay apart.
        EXPECT_EQ(byId->word, row.id);
        EXPECT_EQ(byId->next, row.next);
        EXPECT_EQ(byId->errorNext, row.errorNext);
        EXPECT_STREQ(byId->name.data, row.keyword);
        EXPECT_NE(byId->name.data, byId->keyword.data);  // its own copy
        EXPECT_EQ(Text(byId->keyword), row.keyword);
        EXPECT_EQ(byId->keyword.length, static_cast<int32_t>(strlen(row.keyword)));
        EXPECT_EQ(Text(byId->reply), row.reply);
        // A usage text given as null reads back as empty.
        EXPECT_EQ(Text(byId->usage), row.usage ? row.usage : "");
    }
    EXPECT_EQ(machine.Find("RCPT"), nullptr);

    CCommandState ownWord(7, 20, 12, 94, "EHLO", "250-%s\r\n", "");
    EXPECT_EQ(ownWord.word, 7);
    EXPECT_EQ(ownWord.id, 20);
    CCommandState empty;
    EXPECT_EQ(empty.word, 0);
    EXPECT_EQ(empty.next, -1);
    EXPECT_EQ(empty.errorNext, -1);
    EXPECT_EQ(empty.name.data, nullptr);
    EXPECT_EQ(empty.keyword.length, 0);

    CState* base = new CCommandState(1, 2, 3, "NOOP", "250 OK\r\n", "NOOP\r\n");
    delete base;  // frees the texts through the virtual destructor (checked by ASan)
}

TEST(StateTest, Constructors)
{
    CState plain(3, 4, 9, "LOAD EMAIL");
    EXPECT_EQ(plain.word, 0);
    EXPECT_EQ(plain.id, 3);
    EXPECT_EQ(plain.next, 4);
    EXPECT_EQ(plain.errorNext, 9);
    EXPECT_STREQ(plain.name.data, "LOAD EMAIL");

    char name[] = "CONNECT";
    // With five arguments the word comes first, so 11 is the word and 0 the id.
    CState withWord(11, 0, 1, 2, name);
    name[0] = 'X';
    EXPECT_STREQ(withWord.name.data, "CONNECT");  // copied
    EXPECT_EQ(withWord.word, 11);

    CState unnamed(1, 2, 3, nullptr);
    // A null name stays null and doesn't become an empty text, so readers of name.data must check
    // it.
    EXPECT_EQ(unnamed.name.data, nullptr);
    CState empty;
    EXPECT_EQ(empty.next, -1);
    EXPECT_EQ(empty.errorNext, -1);
    EXPECT_EQ(empty.word, 0);
    EXPECT_EQ(empty.name.data, nullptr);
}

TEST(OpTest, DescribeAndAttributes)
{
    struct Case {
        int verb, status, error;
        const char* text;
        const char* describe;
        const char* attributes;
    };
    // The e and et attributes appear only when the error isn't 0, even if a text was given, while
    // the description shows the text in every case. The attribute form escapes markup characters
    // and the description leaves them as they are.
    const Case cases[] = {
        {3, 2, 0, nullptr, "Verb:3 Status: 2 Err:0 ()", " v=\"3\" s=\"2\" "},
        {3, 2, 5, "Couldn't connect", "Verb:3 Status: 2 Err:5 (Couldn't connect)",
         " v=\"3\" s=\"2\" e=\"5\" et=\"Couldn't connect\" "},
        {0, -1, -2, "", "Verb:0 Status: -1 Err:-2 ()", " v=\"0\" s=\"-1\" e=\"-2\" et=\"\" "},
        {1, 0, 0, "ignored without an error", "Verb:1 Status: 0 Err:0 (ignored without an error)",
         " v=\"1\" s=\"0\" "},
        {1, -1, 550, "550 <a@b> \"bad\" & gone",
         "Verb:1 Status: -1 Err:550 (550 <a@b> \"bad\" & gone)",
         " v=\"1\" s=\"-1\" e=\"550\" et=\"550 &lt;a@b&gt; &quot;bad&quot; &amp; gone\" "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.describe);
        COp op;
        op.verb = c.verb;
        op.SetError(c.error, c.text, c.status);
        EXPECT_EQ(op.status, c.status);
        EXPECT_EQ(op.error, c.error);
        EXPECT_EQ(Text(op.errorText), c.text ? c.text : "");

        // Starts with some text to show that Describe appends and doesn't replace.
        CStr out("<op");
        op.Describe(&out);
        EXPECT_EQ(Text(out), std::string("<op") + c.describe);
        CStr attributes;
        op.WriteAttributes(&attributes);
        EXPECT_EQ(Text(attributes), c.attributes);
    }

    COp fresh;
    EXPECT_EQ(fresh.verb, 0);
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.error, 0);
    EXPECT_EQ(fresh.errorText.length, 0);
    // A null target is accepted by both writers.
    fresh.Describe(nullptr);
    fresh.WriteAttributes(nullptr);

    fresh.SetError(1, "first", 1);
    // A null text clears the one stored before, so "first" can't remain beside the new error
    // number.
    fresh.SetError(2, nullptr, 3);
    EXPECT_EQ(fresh.errorText.length, 0);
}

}  // namespace
