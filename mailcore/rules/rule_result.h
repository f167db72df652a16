// Result codes of the message rules and of language identification.
#pragma once

// Why CRule::Match turned a message down; 0 means it matched.
enum : int {
    kRuleMatched = 0,
    kRuleFailedOther = 1,       // direction, message kind, attachment, day, date, time or language
    kRuleFailedSender = 2,
    kRuleFailedRecipients = 3,
    kRuleFailedSubject = 4,
    kRuleFailedContent = 5,
    kRuleFailedType = 8,
    kRuleFailedSize = 10,
};

// Results of the rule setters and of the XML form.
enum : int {
    kRuleOk = 0,
    kRuleBadActionKind = -3,
};

// Results of CLanguageIdentifier.
enum : int {
    kLanguageOk = 0,
    kLanguageLoadFailed = -1,
    kLanguageNotFound = -1,   // an answer that names no known language
    kLanguageNoText = -2,
    kLanguageNoAnswer = -4,
};
