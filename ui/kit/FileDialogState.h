// Where Qt's file dialogs keep what they remember (the folders visited, the sidebar, the view).
// Qt writes it, on every dialog's destruction, into the QtProject.conf that all Qt programs of the
// user share; Glintwatch's dialogs keep it in Glintwatch's own configuration folder instead, so
// that it goes when Glintwatch is removed. Once the removal has closed the stores to writes,
// nothing is written anywhere. Main thread only.
#pragma once

#include <filesystem>

namespace gw::FileDialogState {

// Points the file dialogs' state at its place for now: <configuration folder>/QtProject.conf, or
// nowhere once the stores are closed for the removal. Called before a dialog is made, and by the
// removal once it has closed the stores (a dialog still open then writes nothing when it goes).
void prepare();

// The folder the state is kept in while the stores are open (tests).
std::filesystem::path folder();

}  // namespace gw::FileDialogState
