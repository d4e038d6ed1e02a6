#pragma once

#include <QString>

// The most of a remote text (an answer body, an error member) that messages show.
inline constexpr int MAX_ECHOED_BODY_CHARS = 2000;

// Text from a remote service as a message box may show it: at most max_chars characters, and when it was
// longer, marked as cut, so a broken or hostile peer cannot flood the window.
QString cut_for_display(const QString& text, int max_chars = MAX_ECHOED_BODY_CHARS);
