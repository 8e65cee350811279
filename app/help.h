// F1 in the main dialog and in the About box.
#pragma once

class QWidget;

// Shows the help text in a modal box over `parent` and returns when it has
// been dismissed.
void ShowHelpText(QWidget* parent);
