// Finding where a reply's quoted earlier message begins.
#pragma once

// The place in text where the separator of a quoted earlier message begins,
// or null (also for a null or empty text). The markers are tried in this
// order, without regard to case, and the first one found counts: "Original
// Message", the German "Ursprüngliche Nachricht" (in Latin-1, then in
// UTF-8), "Message d'origine", "Ursprungligt meddelande", "Opprinnelig
// melding", "Oprindelig melding", "Messaggio originale". The place then
// moves back over the '-', blank, CR and LF bytes before the marker, but
// never onto the first byte of the text, so that "----- Original Message
// -----" is found at its first dash.
const char* FindOriginalMessage(const char* text);
