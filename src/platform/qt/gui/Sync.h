// The synchronised call's hand-over point on the UI thread. Platform-internal.
#pragma once

#include <QObject>
#include <QTimer>

namespace gui_detail {

// Lives on the UI thread. A wake event posted to it makes the UI thread serve the waiting
// calls, in whatever event loop it is in; while calls keep coming it serves them without
// going back through the loop.
class SyncReceiver : public QObject {
public:
    SyncReceiver();
    bool event(QEvent* event) override;

private:
    // While a caller runs beside the UI thread: the look for a spell without calls.
    QTimer FQuiet;
};

// Opens the gate on the UI thread once the application exists.
void StartSync();
// Closes the gate for good: later calls wait for the process to end, pending ones never run.
void EndSync();
// The same without touching Qt, for the process's end, when Qt may be half gone.
void CloseSync();

}  // namespace gui_detail
