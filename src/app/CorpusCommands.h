// Puts the corpus and analysis commands into the main window: the corpus
// management behind its messages, the hooks through which the corpus code
// opens and closes child windows, the list of open corpora, and the menu
// handlers. Items whose dialogs or windows are not part of the program stay
// unwired, and so disabled.
#pragma once

namespace tessary {

class TMainForm;

void InstallCorpusCommands(TMainForm& AMainForm);
void InstallAnalysisCommands(TMainForm& AMainForm);

class TcollocListForm;
// The active child window when it is a collocation list window, else nullptr.
TcollocListForm* ActiveCollocList(TMainForm& AMainForm);
// Gives every collocation list window the list font of the settings.
void UpdateAllListFonts(TMainForm& AMainForm);

}  // namespace tessary
