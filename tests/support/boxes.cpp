#include "boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QTest>

namespace boxes {

Answerer::Answerer(int holdMs) : FHoldMs(holdMs) {
    FTimer.setInterval(5);
    connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer.start();
}

bool Answerer::OpenNow() const { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }

void Answerer::Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
        FCurrent = nullptr;
        return;
    }
    if (box != FCurrent) {
        FCurrent = box;
        FOpenedAt = QDateTime::currentMSecsSinceEpoch();
        Box seen;
        seen.caption = box->windowTitle();
        seen.text = box->property("udpchatText").toString();
        const auto buttons = box->buttons();
        seen.button = buttons.isEmpty() ? QString() : buttons.front()->text();
        seen.icon = box->icon() == QMessageBox::Critical;
        FSeen.append(seen);
    }
    if (FHolding || QDateTime::currentMSecsSinceEpoch() - FOpenedAt < FHoldMs) return;
    if (QAbstractButton* button = box->defaultButton()) button->click();
    else box->done(0);
}

bool Answerer::WaitFor(int count, int timeoutMs) {
    return QTest::qWaitFor([this, count] { return FSeen.size() >= count; }, timeoutMs);
}

}  // namespace boxes
