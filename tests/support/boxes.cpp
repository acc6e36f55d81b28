#include "boxes.h"

#include <QAbstractButton>
#include <QPushButton>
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

namespace {

// The program's boxes disable the other windows instead of opening a Qt modal session.
QMessageBox* OpenBox() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
    return nullptr;
}

}  // namespace

bool Answerer::OpenNow() const { return OpenBox() != nullptr; }

void Answerer::Poll() {
    QMessageBox* box = OpenBox();
    if (!box) {
        FCurrent = nullptr;
        return;
    }
    // Boxes live on the stack of the call that shows them, so the next one may reuse the
    // address: a property marks the ones already recorded.
    if (box != FCurrent || !box->property("answererSeen").toBool()) {
        box->setProperty("answererSeen", true);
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
