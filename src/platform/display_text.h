#pragma once

#include <QString>

// Text from a remote service as a message box may show it: at most max_chars characters, and when it was
// longer, marked as cut, so a broken or hostile peer cannot flood the window.
QString cut_for_display(const QString& text, int max_chars = 2000);
