/*
 * Puts messages, questions and text prompts to the user on a console and turns the reply into a
 * button code. A call first settles whether anyone can be asked: a service gets a default answer
 * with nothing shown, and a console that cannot ask gets the text with a note of the answer taken.
 * Otherwise the question goes out and a line is read back. Output and input pass through one
 * replaceable console, shared by the whole process.
 */
#include "core/logs/message_box.h"

#include "foundation/text/binstr.h"
#include "foundation/text/string_trim.h"
#include "platform/terminal.h"
#include "core/service/app_host.h"
#include "core/logs/log.h"
#include "core/service/sc_manager.h"

#include <atomic>
#include <cstdio>
#include <strings.h>

namespace {

constexpr size_t kMaxAnswer = 4096;
// Answers that name no button before the question counts as declined.
constexpr int kAskTries = 3;

class CProcessConsole : public CBoxConsole {
public:
    bool CanAsk() override { return CTerminal::Process().IsInteractive(); }
    void Show(int stream, const std::string& text) override
    {
        // Text still held in stdio's buffer has to come out before the box, which is written
        // through CTerminal instead.
        std::fflush(stdout);
        CTerminal(0, stream == 1 ? 1 : 2).Write(text);
    }
    bool ReadAnswer(std::string& line) override { return CTerminal::Process().ReadLine(line, kMaxAnswer); }
};

// Stateless: the console used when no other is set; lives as long as the process.
CProcessConsole processConsole;
// Process-wide: a terminal is the process's; tests and tools replace it.
std::atomic<CBoxConsole*> setConsole{nullptr};

bool RunningAsService()
{
    CAppHost* host = GetAppHost();
    return host && host->IsRunningAsService();
}

struct Choice {
    int accept;   // the default answer, taken by an empty line
    int decline;  // taken at the end of input
    const char* acceptLabel;
    const char* declineLabel;
};

bool ChoiceOf(int kind, Choice& choice)
{
    switch (kind) {
    case kBoxQuestion:
        choice = {kButtonYes, kButtonNo, "Yes", "No"};
        return true;
    case kBoxWarningRetry:
    case kBoxErrorRetry:
        choice = {kButtonRetry, kButtonCancel, "Retry", "Cancel"};
        return true;
    case kBoxOkCancelQuestion:
        choice = {kButtonOk, kButtonCancel, "OK", "Cancel"};
        return true;
    default:
        return false;
    }
}

// The answer a box takes when no one is asked: its choice's default, else OK.
int MessageBoxDefault(int kind)
{
    Choice choice;
    return ChoiceOf(kind, choice) ? choice.accept : kButtonOk;
}

// An input box of the OK/Cancel kind answers Yes or No when it is asked, so its default is Yes
// rather than the OK of a message box.
int InputBoxDefault(int kind)
{
    return kind == kBoxOkCancelQuestion ? kButtonYes : MessageBoxDefault(kind);
}

// A label, or its first letter, ignoring case.
bool Names(const std::string& answer, const char* label)
{
    // The | 0x20 folds the case of an ASCII letter, so "y", "Y" and "YES" all name "Yes". One
    // letter is enough because the two labels of each choice begin differently; with a shared
    // first letter, Ask would take it as accept, which it tests first.
    return strcasecmp(answer.c_str(), label) == 0 ||
           (answer.size() == 1 && (answer[0] | 0x20) == (label[0] | 0x20));
}

std::string WithLineEnd(std::string text)
{
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text;
}

// The text must not be null, since a std::string is built from it; callers put "" in its place
// first.
std::string Headed(const std::string& caption, const char* text)
{
    return caption.empty() ? WithLineEnd(text) : caption + "\n" + WithLineEnd(text);
}

// Shows the question once and the prompt up to kAskTries times. An empty line accepts, while end
// of input declines at once; three answers such as "maybe" also end in the declining one.
int Ask(CBoxConsole& console, const std::string& caption, const char* text, const Choice& choice)
{
    console.Show(2, Headed(caption, text));
    for (int tries = 0; tries < kAskTries; tries++) {
        console.Show(2, std::string(choice.acceptLabel) + "/" + choice.declineLabel + " [" + choice.acceptLabel + "]: ");
        std::string answer;
        if (!console.ReadAnswer(answer))
            break;
        // Trimming comes before the empty test, so a line of spaces or tabs accepts like a bare
        // Enter.
        answer = std::string(TrimmedView(answer, kTrimSpaceTab));
        if (answer.empty() || Names(answer, choice.acceptLabel))
            return choice.accept;
        if (Names(answer, choice.declineLabel))
            return choice.decline;
    }
    // The leading line feed closes the prompt line, which end of input leaves open.
    console.Show(2, std::string("\n(") + choice.declineLabel + ")\n");
    return choice.decline;
}

void TellUnanswered(CBoxConsole& console, const std::string& caption, const char* text, const char* answer)
{
    console.Show(2, Headed(caption, text) + "(no terminal to answer on: " + answer + ")\n");
}

}  // namespace

CBoxConsole& GetBoxConsole()
{
    // Loaded once, so that the test and the dereference see the same pointer even if another
    // thread replaces the console in between.
    CBoxConsole* console = setConsole.load();
    return console ? *console : processConsole;
}

// Returns the console set before, null if it was the process's own, so passing the result back
// restores the earlier state. Only the pointer is kept: the object must outlive its use here.
CBoxConsole* SetBoxConsole(CBoxConsole* console)
{
    return setConsole.exchange(console);
}

// A non-empty caption wins. Otherwise the product name and name are joined by a space, "App" and
// "Setup" giving "App Setup"; either may be absent, and without both the result is empty.
std::string BoxCaption(const char* name, const char* caption)
{
    if (caption && *caption)
        return caption;
    CAppHost* host = GetAppHost();
    std::string text = host && host->GetProductName() ? host->GetProductName() : "";
    if (name && *name)
        text += text.empty() ? name : std::string(" ") + name;
    return text;
}

int ShowMessageBox(void* /*owner*/, int kind, const char* name, const char* text, const char* caption)
{
    const std::string boxCaption = BoxCaption(name, caption);
    if (RunningAsService() || kind < kBoxInformation || kind > kBoxOkCancelQuestion)
        return MessageBoxDefault(kind);
    if (!text)
        text = "";
    CBoxConsole& console = GetBoxConsole();
    Choice choice;
    // Kinds without a choice are only shown and return OK without waiting. Information goes to
    // stream 1 without its caption, the others to stream 2 behind it.
    if (!ChoiceOf(kind, choice)) {
        if (kind == kBoxInformation)
            console.Show(1, WithLineEnd(text));
        else
            console.Show(2, boxCaption.empty() ? WithLineEnd(text) : boxCaption + ": " + WithLineEnd(text));
        return kButtonOk;
    }
    // With no terminal the accepting answer is taken, unlike end of input inside Ask, which
    // declines.
    if (!console.CanAsk()) {
        TellUnanswered(console, boxCaption, text, choice.acceptLabel);
        return choice.accept;
    }
    return Ask(console, boxCaption, text, choice);
}

int ShowMessageBoxStr(void* owner, int kind, const char* name, const CStr& text, const char* caption)
{
    return ShowMessageBox(owner, kind, name, text.data ? text.data : "", caption);
}

int CInputBox::Show(const char* caption, const char* prompt)
{
    // Set before any return, so text holds the default when nobody can be asked or the input ends.
    text = defaultText;
    CBoxConsole& console = GetBoxConsole();
    if (!console.CanAsk())
        return 0;
    std::string question = Headed(caption ? caption : "", prompt ? prompt : "");
    question += "(Enter: " + okLabel + ", end of input: " + cancelLabel + ")\n";
    question += defaultText.empty() ? "> " : "[" + defaultText + "] > ";
    console.Show(2, question);
    std::string answer;
    if (!console.ReadAnswer(answer)) {
        console.Show(2, "\n");
        return 0;
    }
    // The answer is not trimmed here. An empty line keeps the default, so a non-empty default
    // cannot be replaced by an empty text.
    if (!answer.empty())
        text = answer;
    return 1;
}

int ShowInputBox(void* owner, int kind, const char* name, const char* text, const char* caption, CStr& value)
{
    const std::string boxCaption = BoxCaption(name, caption);
    if (RunningAsService())
        return InputBoxDefault(kind);
    // These kinds take no text and become plain message boxes.
    if (kind != kBoxInformation && kind != kBoxQuestion && kind != kBoxOkCancelQuestion)
        return ShowMessageBox(owner, kind, name, text, boxCaption.c_str());
    CBoxConsole& console = GetBoxConsole();
    if (!console.CanAsk()) {
        std::string kept = value.length > 0 ? "keeping \"" + std::string(value.data) + "\"" : "left empty";
        TellUnanswered(console, boxCaption, text ? text : "", kept.c_str());
        return InputBoxDefault(kind);
    }
    CInputBox box(owner);
    if (value.length > 0)
        box.defaultText.assign(value.data, static_cast<size_t>(value.length));
    if (kind == kBoxQuestion) {
        box.okLabel = "Yes";
        box.cancelLabel = "No";
    }
    int accepted = box.Show(boxCaption.c_str(), text);
    // Also runs after a declined prompt, where box.text is still the default copied from value.
    value.Set(static_cast<int32_t>(box.text.size()), box.text.data());
    // This kind returns the 1 or 0 of Show itself, not a button code.
    if (kind == kBoxInformation)
        return accepted;
    return accepted ? kButtonYes : kButtonNo;
}

void ReportError(const char* text)
{
    CAppHost* host = GetAppHost();
    if (host && host->IsRunningAsService()) {
        host->WriteAppLog(kLogError, kLogCritical, text);
        return;
    }
    ShowMessageBox(nullptr, kBoxWarning, nullptr, text, host ? host->GetProductName() : nullptr);
}

int AskUser(int kind, const char* text)
{
    // A service gets Yes whatever the kind, without reaching the interactivity check in
    // ShowServiceMessage.
    if (RunningAsService())
        return kButtonYes;
    return ShowServiceMessage(kind, text);
}

int ShowServiceMessage(int kind, const char* text)
{
    CAppHost* host = GetAppHost();
    CSCManager manager;
    // kButtonNone tells the caller that nothing was shown, as distinct from a default answer.
    if (!manager.IsInteractive(host ? host->GetServiceName() : nullptr))
        return kButtonNone;
    return ShowMessageBox(nullptr, kind, nullptr, text, nullptr);
}
