/*
 * A repeating timer looks for an active modal message box, so a test can call code that blocks in
 * a box's exec() and afterwards read in seen what was shown.
 */
#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QTimer>

struct SeenBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QWidget* parent;
    Qt::TextFormat format;
};

// Closes every message box that opens while it lives and remembers it.
class BoxAnswerer {
  public:
    BoxAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Recorded before done(), because the caller may destroy the box once exec()
                // returns.
                seen.append(
                    {box->icon(), box->windowTitle(), box->text(), box->parentWidget(), box->textFormat()});
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(10);
    }
    QList<SeenBox> seen;

  private:
    QTimer timer_;
};
