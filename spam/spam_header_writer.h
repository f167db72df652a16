// The spam headers a checked message gets: the action, the reason and the
// two score headers, each a configured header name with a value template
// whose token is replaced.
#pragma once

#include <string>

class CEmail;
class CSpamBlockerSettings;

class CSpamHeaderWriter {
public:
    // settings outlives the writer.
    explicit CSpamHeaderWriter(const CSpamBlockerSettings& settings) : settings(settings) {}

    // When name and valueTemplate are both not empty: the template with
    // every token replaced by value becomes the header's value.
    static void SetHeaderFromTemplate(CEmail& email, const std::string& name, const std::string& valueTemplate,
                                      const char* token, const char* value);
    // One '*' for every full ten points of score (none below 10).
    static std::string ScoreGauge(int score);

    // The reason header with "<reason>" replaced by text.
    void SetReasonHeader(CEmail& email, const char* text) const;
    // The spam header with "<action>" replaced by word.
    void SetActionHeader(CEmail& email, const char* word) const;
    // Removes the header the reason header's name names.
    void RemoveReasonHeader(CEmail& email) const;
    // Removes every header of a name the blocker is configured to write
    // (the action, reason and both score headers), as the message arrived
    // with it or as set since, so that no copy carries a verdict but the
    // blocker's own, and that only once.
    void RemoveVerdictHeaders(CEmail& email) const;
    // Each score header whose template holds "<score>" gets the score, else
    // one holding "<scoregauge>" the gauge; any other is not written.
    void SetScoreHeaders(CEmail& email, int score) const;

private:
    const CSpamBlockerSettings& settings;
};
