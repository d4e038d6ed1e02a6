/*
 * Shortens long text and appends its full length; the appended note comes on top of max_chars.
 */
#include "platform/display_text.h"

QString cut_for_display(const QString& text, int max_chars) {
    if (text.size() <= max_chars) {
        return text;
    }
    return text.left(max_chars) + QStringLiteral(" … (gekürzt, %1 Zeichen insgesamt)").arg(text.size());
}
