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

}  // namespace tessary
