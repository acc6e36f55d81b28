#include "gui/Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QValidator>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "EditView.h"
#include "LogView.h"
#include "gui/log/LogControl.h"
#include "Native.h"
#include "Text.h"

using gui_detail::FromQt;
using gui_detail::ToQt;

namespace gui_detail {

// Moves and sizes a container's anchored children when the container is resized, keeping the
// distances to the edges each child is anchored to.
class Anchoring : public QObject {
public:
    explicit Anchoring(TWinControl& owner) : FOwner(owner) { WidgetOf(&owner)->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == WidgetOf(&FOwner) && event->type() == QEvent::Resize) Apply();
        return false;
    }

    void Apply() {
        const int width = WidgetOf(&FOwner)->width();
        const int height = WidgetOf(&FOwner)->height();
        for (TControl* child : FOwner.Controls()) {
            const TAnchors anchors = child->FAnchors;
            if (anchors == kDefaultAnchors) continue;
            TBounds b = child->FAnchorBounds;
            const int dx = width - child->FParentWidthAtSet;
            const int dy = height - child->FParentHeightAtSet;
            if ((anchors & akRight) && (anchors & akLeft)) b.Width += dx;
            else if (anchors & akRight) b.Left += dx;
            if ((anchors & akBottom) && (anchors & akTop)) b.Height += dy;
            else if (anchors & akBottom) b.Top += dy;
            WidgetOf(child)->setGeometry(b.Left, b.Top, std::max(0, b.Width), std::max(0, b.Height));
        }
    }

private:
    TWinControl& FOwner;
};

}  // namespace gui_detail

namespace {

// Qt scales a window by whole factors only, so that a 2x screen stays crisp; the rest of the
// density reaches the form as logical dpi, where the form's own text-height rule applies. Qt's
// fractional factors would scale the designed geometry by dpi / 96 instead of by the new text
// height / 13 (850 x 553 at 120 dpi, where the rule gives 837 x 544). Set before any
// application object exists, so that one a test creates follows it too.
[[maybe_unused]] const bool gWholeFactorScaling = [] {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    return true;
}();

}  // namespace

// ---- TControl ----

TControl::TControl(TWinControl* parent, gui_detail::NativeControl* handle) : FHandle(handle), FParent(parent) {
    if (parent) parent->FControls.push_back(this);
}

TControl::~TControl() { delete WidgetOf(this); }

double TControl::Scale() const {
    const TControl* control = this;
    while (control->FParent) control = control->FParent;
    auto* form = dynamic_cast<const TForm*>(control);
    return form ? form->ScaleFactor() : 1.0;
}

void TControl::SetBounds(const TBounds& bounds) {
    const double scale = Scale();
    auto scaled = [scale](int v) { return int(std::lround(v * scale)); };
    FAnchorBounds = {scaled(bounds.Left), scaled(bounds.Top), scaled(bounds.Width), scaled(bounds.Height)};
    if (FParent) {
        FParentWidthAtSet = WidgetOf(FParent)->width();
        FParentHeightAtSet = WidgetOf(FParent)->height();
    }
    WidgetOf(this)->setGeometry(FAnchorBounds.Left, FAnchorBounds.Top, FAnchorBounds.Width, FAnchorBounds.Height);
}

TBounds TControl::Bounds() const {
    const QRect r = WidgetOf(this)->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void TControl::SetAnchors(TAnchors anchors) {
    FAnchors = anchors;
    const QRect r = WidgetOf(this)->geometry();
    FAnchorBounds = {r.x(), r.y(), r.width(), r.height()};
    if (FParent) {
        FParentWidthAtSet = WidgetOf(FParent)->width();
        FParentHeightAtSet = WidgetOf(FParent)->height();
    }
}

bool TControl::Enabled() const { return WidgetOf(this)->isEnabled(); }
void TControl::SetEnabled(bool enabled) { WidgetOf(this)->setEnabled(enabled); }
bool TControl::Visible() const { return WidgetOf(this)->isVisible(); }

void TControl::SetName(const std::string& name) {
    FName = name;
    WidgetOf(this)->setObjectName(QString::fromStdString(name));
}

void TControl::SetTabOrder(int order) { FTabOrder = order; }

void TControl::SetAccessibleName(const std::string& name) { WidgetOf(this)->setAccessibleName(ToQt(name)); }

void TControl::SetTabStop(bool tabStop) {
    FTabStop = tabStop;
    // A control off the tab order still takes the focus from a click, so a person can select
    // and copy from it.
    WidgetOf(this)->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

// ---- TWinControl ----

TWinControl::TWinControl(TWinControl* parent, gui_detail::NativeControl* handle)
    : TControl(parent, handle), FAnchoring(std::make_unique<gui_detail::Anchoring>(*this)) {}

TWinControl::~TWinControl() {
    FAnchoring.reset();
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) delete *it;
}

int TWinControl::ClientWidth() const { return WidgetOf(this)->width(); }
int TWinControl::ClientHeight() const { return WidgetOf(this)->height(); }

void TWinControl::AlignChildren() { FAnchoring->Apply(); }

void TWinControl::ChainTabOrder(gui_detail::NativeControl*& previous) const {
    const std::vector<TControl*> ordered = TabOrdered();
    for (TControl* child : ordered) {
        if (auto* container = dynamic_cast<TWinControl*>(child)) {
            container->ChainTabOrder(previous);
            continue;
        }
        if (!child->FTabStop) continue;
        if (previous) QWidget::setTabOrder(gui_detail::AsWidget(previous), WidgetOf(child));
        previous = child->FHandle;
    }
}

// ---- TForm ----

TForm::TForm() : TWinControl(nullptr, gui_detail::AsHandle(new QWidget)) {
    WidgetOf(this)->setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm() = default;

std::string TForm::Caption() const { return FromQt(WidgetOf(this)->windowTitle()); }
void TForm::SetCaption(const std::string& caption) { WidgetOf(this)->setWindowTitle(ToQt(caption)); }

void TForm::SetClientSize(int width, int height) {
    WidgetOf(this)->resize(int(std::lround(width * FScale)), int(std::lround(height * FScale)));
}

void TForm::SetDesignFont(const std::string& family, int height, int designTextHeight) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    // The rule counts the screen's own pixels: Qt's whole factor times the density it leaves
    // to logical dpi. Geometry is then set in Qt's pixels, the ratio divided out again.
    const double density = dpi * ratio / 96.0;
    // The font keeps its character height at the screen's density; the layout follows the
    // text height only when it has really changed, as a window designed at 96 dpi expects.
    const double fontPixels = double(std::max(1L, std::lround(std::abs(height) * density))) / ratio;
    QFont font(ToQt(family));
    if (fontPixels == std::floor(fontPixels)) font.setPixelSize(int(fontPixels));
    else font.setPointSizeF(fontPixels * 72.0 / dpi);
    WidgetOf(this)->setFont(font);
    const long textHeight = std::lround(designTextHeight * density);
    FScale = (textHeight == designTextHeight ? 1.0 : double(textHeight) / designTextHeight) / ratio;
}

void TForm::Show() {
    // Chained here, once every control exists, so the first focus follows the tab order too.
    FinishTabOrder();
    WidgetOf(this)->show();
}


void TForm::DoCreate() {
    if (OnCreate) gui_detail::RunHandler([this] { OnCreate(this); });
}

void TForm::FinishTabOrder() {
    gui_detail::NativeControl* previous = nullptr;
    ChainTabOrder(previous);
}

// ---- TGroupBox ----

namespace {

// The classic style draws a group box as the window was designed: the caption sits on the
// frame's top line, so the controls placed at design time clear it.
QStyle* GroupBoxStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Windows"));
        if (style) style->setParent(QCoreApplication::instance());
    }
    return style;
}

}  // namespace

TGroupBox::TGroupBox(TWinControl* parent) : TWinControl(parent, gui_detail::AsHandle(new QGroupBox(WidgetOf(parent)))) {
    WidgetOf(this)->setFocusPolicy(Qt::NoFocus);
    if (QStyle* style = GroupBoxStyle()) WidgetOf(this)->setStyle(style);
}

std::string TGroupBox::Caption() const { return FromQt(static_cast<QGroupBox*>(WidgetOf(this))->title()); }
void TGroupBox::SetCaption(const std::string& caption) {
    static_cast<QGroupBox*>(WidgetOf(this))->setTitle(ToQt(caption));
}

// ---- TLabel ----

TLabel::TLabel(TWinControl* parent) : TControl(parent, gui_detail::AsHandle(new QLabel(WidgetOf(parent)))) {
    auto* label = static_cast<QLabel*>(WidgetOf(this));
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
}

std::string TLabel::Caption() const { return FromQt(static_cast<QLabel*>(WidgetOf(this))->text()); }

void TLabel::SetCaption(const std::string& caption) {
    auto* label = static_cast<QLabel*>(WidgetOf(this));
    label->setText(ToQt(caption));
    const QSize hint = label->sizeHint();
    label->resize(hint);
}

void TLabel::SetFocusControl(TControl* control) {
    static_cast<QLabel*>(WidgetOf(this))->setBuddy(control ? WidgetOf(control) : nullptr);
}

// ---- TEdit ----

namespace {


// A focused button of the home platform is pressed by Enter as by Space. QPushButton takes Enter
// only as a default button, and neither of ours is one.
class PushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

}  // namespace

TEdit::TEdit(TWinControl* parent) : TControl(parent, gui_detail::AsHandle(gui_detail::NewEditView(WidgetOf(parent)))) {}

std::string TEdit::Text() const { return FromQt(static_cast<QLineEdit*>(WidgetOf(this))->text()); }
void TEdit::SetText(const std::string& text) { static_cast<QLineEdit*>(WidgetOf(this))->setText(ToQt(text)); }

// ---- TButton ----

TButton::TButton(TWinControl* parent) : TControl(parent, gui_detail::AsHandle(new PushButton(WidgetOf(parent)))) {
    auto* button = static_cast<QPushButton*>(WidgetOf(this));
    // Neither a default nor a cancel button: Enter in an edit sends nothing.
    button->setAutoDefault(false);
    button->setDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

std::string TButton::Caption() const { return FromQt(static_cast<QPushButton*>(WidgetOf(this))->text()); }
void TButton::SetCaption(const std::string& caption) {
    static_cast<QPushButton*>(WidgetOf(this))->setText(ToQt(caption));
}

void TButton::Click() {
    if (OnClick) gui_detail::RunHandler([this] { OnClick(this); });
}

// ---- the memo's log ----

namespace gui_detail {

NativeControl* CreateLogControl(TWinControl* parent) { return AsHandle(new LogView(WidgetOf(parent))); }

LogEditor& EditorOf(const TControl& memo) { return static_cast<LogView*>(WidgetOf(&memo))->Editor(); }

void SetLogScrollBars(const TControl& memo, bool vertical, bool horizontal) {
    auto* view = static_cast<LogView*>(WidgetOf(&memo));
    view->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

}  // namespace gui_detail
