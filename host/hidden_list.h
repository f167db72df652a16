// The hidden list of a component's directory verbs: the paths the merged
// listing leaves out, kept in "./data/<section>.browse". The file holds the
// version line "Ver1.1", then the paths separated by line feeds; a file
// without paths is removed rather than written.
#pragma once

#include <string>

class CServiceAppComponent;

// "./data/" + section + ".browse".
std::string HiddenListFile(const char* section);
// Reads the component's file into its hidden list the first time it is
// asked; later calls do nothing.
void LoadHiddenList(CServiceAppComponent& component);
// Writes the list (or removes the file when the list is empty); an Error
// line in the component's log when that fails.
void SaveHiddenList(CServiceAppComponent& component);

// Whether path is in the list, and changes to it; true when the list changed.
bool IsHidden(CServiceAppComponent& component, const std::string& path);
bool Hide(CServiceAppComponent& component, const std::string& path);
bool Unhide(CServiceAppComponent& component, const std::string& path);
