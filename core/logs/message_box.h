// Message and input boxes. There are no windows here: while the process runs
// as a service nothing is shown and every box takes its default answer; run
// from a terminal, information goes to standard output, warnings and errors
// to standard error, and questions are asked on the terminal; with no
// terminal to answer on, a question is written to standard error and takes
// its default answer.
#pragma once

#include <cstdint>
#include <string>

class CStr;

// Box kinds.
enum : int {
    kBoxInformation = 0,     // OK
    kBoxQuestion = 1,        // Yes and No
    kBoxWarning = 2,         // OK
    kBoxWarningRetry = 3,    // Retry and Cancel
    kBoxError = 4,           // OK
    kBoxErrorRetry = 5,      // Retry and Cancel
    kBoxOkCancelQuestion = 6 // OK and Cancel
};

// Buttons, as the boxes answer them.
enum : int {
    kButtonNone = 0,
    kButtonOk = 1,
    kButtonCancel = 2,
    kButtonRetry = 4,
    kButtonYes = 6,
    kButtonNo = 7,
};

// Where boxes appear when the process does not run as a service.
class CBoxConsole {
public:
    virtual ~CBoxConsole() = default;
    // Whether a person can see a question and answer it.
    virtual bool CanAsk() = 0;
    // Writes text to standard output (stream 1) or to where questions are
    // asked (stream 2).
    virtual void Show(int stream, const std::string& text) = 0;
    // One answer line; false at the end of input.
    virtual bool ReadAnswer(std::string& line) = 0;
};

// The console boxes use: the process's terminal unless one was set.
CBoxConsole& GetBoxConsole();
// Sets the console (null: the process's terminal again); returns the one set
// before, null for the process's terminal.
CBoxConsole* SetBoxConsole(CBoxConsole* console);

// The caption of a box: caption when given, else the product name, a blank
// and name (the product name alone when name is empty).
std::string BoxCaption(const char* name, const char* caption);

// Shows text as a box of kind and returns the button that answered it. The
// owner window is not used. A kind outside 0 to 6 shows nothing and answers
// OK.
int ShowMessageBox(void* owner, int kind, const char* name, const char* text, const char* caption);
int ShowMessageBoxStr(void* owner, int kind, const char* name, const CStr& text, const char* caption);

// Asks for a text. Kinds 0, 1 and 6 ask with text as the prompt and value as
// the default text; kinds 2 to 5 are message boxes. Accepting (a line, or an
// empty line for the default text) stores the answer in value; the end of
// input cancels and keeps it. Kind 0 answers 1 when accepted, else 0; kinds 1
// and 6 answer Yes or No. Unanswered (as a service, or with no terminal) the
// box answers as its kind's default and value is unchanged.
int ShowInputBox(void* owner, int kind, const char* name, const char* text, const char* caption, CStr& value);

// A question for one line of text.
class CInputBox {
public:
    // The owner window has no meaning on a terminal.
    explicit CInputBox(void* /*owner*/) {}

    std::string defaultText;
    std::string okLabel = "OK";
    std::string cancelLabel = "Cancel";
    // After Show: the text of the box (the answer when accepted, else the
    // default text).
    std::string text;

    // Asks on the console: 1 when accepted, else 0 (the end of input, or no
    // one to ask).
    int Show(const char* caption, const char* prompt);
};

// Reports an error: as a service, a Critical Error line of the application
// log; otherwise a warning box captioned with the product name.
void ReportError(const char* text);
// The answer to a question about the installed service: Yes at once as a
// service, otherwise ShowServiceMessage.
int AskUser(int kind, const char* text);
// Shows text only when the installed service may interact with the desktop,
// which services here never do: 0 without showing anything.
int ShowServiceMessage(int kind, const char* text);
