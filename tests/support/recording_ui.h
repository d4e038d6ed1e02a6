#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/user_interface.h"

// Records everything the logic shows and answers questions from a script (default: "Ja").
class RecordingUi : public UserInterface {
  public:
    struct Box {
        QString kind;  // "error", "warning", "info", "question"
        QString title;
        QString text;
    };

    void show_error(const QString& title, const QString& text) override {
        boxes.append({"error", title, text});
    }
    void show_warning(const QString& title, const QString& text) override {
        boxes.append({"warning", title, text});
    }
    void show_info(const QString& title, const QString& text) override {
        boxes.append({"info", title, text});
    }
    bool ask_yes_no(const QString& title, const QString& text) override {
        boxes.append({"question", title, text});
        if (while_asking) {
            while_asking();
        }
        return answers.isEmpty() ? true : answers.takeFirst();
    }
    void set_status(const QString& text) override { status_history.append(status = text); }
    void set_db_status(const QString& text) override { db_status = text; }
    void set_vpn_status(const QString& text) override { vpn_status = text; }
    void set_opcache_status(const QString& text) override { opcache_status = text; }

    QList<Box> boxes;
    QList<bool> answers;
    // Runs while a question is open, as timers do while a real one waits for its answer.
    std::function<void()> while_asking;
    QString status;
    QStringList status_history;
    QString db_status;
    QString vpn_status;
    QString opcache_status;
};
