// The n-gram agent of sender addresses.
#include "spam/learning/sender_ngram_agent.h"

#include "message/email.h"
#include "message/email_address.h"
#include "spam/learning/ngram_grams.h"

CSenderNGramAgent::CSenderNGramAgent(const char* path, const char* uid, const char* name,
                                     const char* trainingFolder)
    : CNGramAgent(kSenderGramLength, 5, path, uid, name, trainingFolder)
{
}

void CSenderNGramAgent::AddGrams(const char* text, CWordTable& table) const
{
    AddSenderGrams(gramLength, text, table);
}

// Goes through AddGrams, so an address from a message is cut with the same gram length as a text
// passed in directly.
void CSenderNGramAgent::AddMessageGrams(CEmail& email, CWordTable& table)
{
    const CEmailAddress* sender = email.envelope.GetSender();
    // A sender may be there and still give no address; the table is then left as it was.
    const char* address = sender ? sender->GetAddress(true) : nullptr;
    if (address)
        AddGrams(address, table);
}
