// The "-testspamshapetext" tool: the spam-shape agents counted from the
// shape data files of the working folder, written as agent files, and the
// spam one rebuilt against the non-spam one.
#pragma once

// Counts nonspamshapetext.dat and spamshapetext.dat into "<file>.twml" (and
// the agent text, ";" turned into line feeds, into "<file>.twml.txt"), then
// rebuilds the spam shape agent against the non-spam one. Messages go to
// standard error. 0 when both files were read whole and written, else 1.
int RunSpamShapeTextTool();
