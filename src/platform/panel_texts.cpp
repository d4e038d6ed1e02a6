/*
 * Stores each panel's latest text and signals every set, even an unchanged one.
 */
#include "platform/panel_texts.h"

std::optional<QString> PanelTexts::text(Panel panel) const {
    return texts_[static_cast<std::size_t>(panel)];
}

void PanelTexts::set(Panel panel, const QString& text) {
    texts_[static_cast<std::size_t>(panel)] = text;
    emit changed(panel, text);
}
