// The n-gram agent of MIME boundaries.
#include "spam/learning/boundary_ngram_agent.h"

#include "message/email.h"
#include "spam/learning/ngram_grams.h"

CBoundaryNGramAgent::CBoundaryNGramAgent(const char* path, const char* uid, const char* name,
                                         const char* trainingFolder)
    : CNGramAgent(kBoundaryGramLength, 2, path, uid, name, trainingFolder)
{
}

void CBoundaryNGramAgent::AddGrams(const char* text, CWordTable& table) const
{
    // The inherited gramLength holds the kBoundaryGramLength given to the base constructor, so the
    // length is set in one place.
    AddBoundaryGrams(gramLength, text, table);
}

void CBoundaryNGramAgent::AddMessageGrams(CEmail& email, CWordTable& table)
{
    // A message without a boundary yields null and leaves the table as it was; otherwise AddGrams
    // cuts the same grams as for any other text.
    if (const char* boundary = email.contentType.GetBoundary())
        AddGrams(boundary, table);
}
