/*
 * Draws the view's content as Qt widgets and turns clicks back into presses on the view. The
 * constructor makes the view, builds the widgets once, observes both the controller and the view,
 * and then draws for the first time. From then on each announced change runs refresh(), which
 * takes new content and overwrites texts, visibility and button states. The removal confirmation
 * is a separate dialog that refresh() opens or closes to match the content, and its outcome goes
 * back to the view as well.
 */
#include "setup/qt/SetupWindow.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cassert>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "setup/qt/Spinner.h"
#include "setup/qt/SymbolView.h"

namespace holvane {

namespace {

using ControlId = SetupView::ControlId;

constexpr int bodySize = 13;
constexpr int titleSize = 17;
constexpr int calloutSize = 12;
constexpr int iconSize = 30;
constexpr int iconFrame = 44;
const QColor orange(0xE8, 0x7A, 0x00);

// A key without a translation comes back unchanged, so the window then shows the key itself.
QString translated(const std::string& key) {
    return QCoreApplication::translate(SetupView::translationContext.data(), key.c_str());
}

// The one inline emphasis, **words**, as bold; everything else is shown as plain text.
QString emphasised(const QString& text) {
    // Each pair of asterisks flips bold. With marks at 2 and 5, the text before 2 is plain, the
    // character at 4 is bold and the rest from 7 on is plain.
    QString html;
    bool bold = false;
    qsizetype start = 0;
    for (;;) {
        const qsizetype mark = text.indexOf(QStringLiteral("**"), start);
        if (mark < 0) {
            break;
        }
        // Escaped piece by piece, so that a less-than sign or ampersand in the text stays literal
        // while the tags added here still work.
        html += text.mid(start, mark - start).toHtmlEscaped();
        html += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
        bold = !bold;
        start = mark + 2;
    }
    html += text.mid(start).toHtmlEscaped();
    // A mark without a partner makes the rest of the text bold; the tag is closed to keep the
    // markup balanced.
    if (bold) {
        html += QStringLiteral("</b>");
    }
    return html;
}

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QPalette secondary(QPalette palette) {
    // Starts from the palette's own text colour instead of a fixed grey, so the dimmed text suits
    // light and dark themes alike.
    QColor dimmed = palette.color(QPalette::WindowText);
    dimmed.setAlphaF(0.55);
    palette.setColor(QPalette::WindowText, dimmed);
    return palette;
}

QLabel* wrappingLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    // The headline and error text come from the content untranslated; as plain text they are shown
    // literally, whatever characters they hold. Only the guidance label changes its format later.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Gives the object names by which buttons can be found. The dialog's action is named here too,
// which is why disableExtension is listed although the window has no button for it. An id that is
// not listed gets an empty name.
const char* controlName(ControlId control) {
    switch (control) {
        case ControlId::openSystemSettings:
            return "openSystemSettings";
        case ControlId::disable:
            return "disable";
        case ControlId::done:
            return "done";
        case ControlId::close:
            return "close";
        case ControlId::enableExtension:
            return "enableExtension";
        case ControlId::updateExtension:
            return "updateExtension";
        case ControlId::disableExtension:
            return "disableExtension";
    }
    return "";
}

}  // namespace

SetupWindow::SetupWindow(std::shared_ptr<CameraSetup> setup,
                         std::function<void()> openSystemSettings, QWidget* parent)
    : QWidget(parent) {
    assert(dispatch::Queue::main()->isCurrent());
    view_ = std::make_unique<SetupView>(
        std::move(setup), [this] { close(); }, std::move(openSystemSettings));
    build();
    // The setup argument was moved into the view above, so the controller is reached through the
    // view from here on.
    setupObservation_ = view_->setup()->observe([this](CameraSetup::Property) { refresh(); });
    viewObservation_ = view_->observe([this] { refresh(); });
    // build() leaves the labels and buttons without text; this first pass fills them in and has to
    // come after it, since it uses the widgets build() creates.
    refresh();
}

SetupWindow::~SetupWindow() {
    // The observations go first, so that nothing redraws a window being taken apart.
    setupObservation_.end();
    viewObservation_.end();
}

void SetupWindow::setShownHandler(std::function<void()> handler) {
    shown_ = std::move(handler);
}

// Null for a control that has no button in this window, such as disableExtension.
QPushButton* SetupWindow::button(ControlId control) const {
    auto it = buttons_.find(control);
    return it == buttons_.end() ? nullptr : it->second;
}

void SetupWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Size hints can change when Qt polishes the widgets for their first show, so the height is
    // measured again before the handler runs.
    fitHeight();
    if (shown_) {
        shown_();
    }
}

void SetupWindow::build() {
    // Comes first because the title and note fonts below are derived from the window's font.
    setFont(sized(font(), bodySize));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(headerSpacing);
    icon_ = new SymbolView(SetupView::Symbol::webCamera, iconSize, this);
    icon_->setObjectName(QStringLiteral("icon"));
    icon_->setFixedWidth(iconFrame);
    header->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    title_ = wrappingLabel(this, "title");
    title_->setFont(sized(font(), titleSize, QFont::DemiBold));
    headline_ = wrappingLabel(this, "headline");
    headline_->setPalette(secondary(palette()));
    titles->addWidget(title_);
    titles->addWidget(headline_);
    header->addLayout(titles, 1);
    column->addLayout(header);

    // The warning symbol and its text share one parent, so a single setVisible() in refresh()
    // hides both and the column closes the gap.
    errorLine_ = new QWidget(this);
    errorLine_->setObjectName(QStringLiteral("errorLine"));
    auto* errorRow = new QHBoxLayout(errorLine_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    auto* warning =
        new SymbolView(SetupView::Symbol::exclamationmarkTriangle, bodySize + 2, errorLine_);
    warning->setColor(orange);
    errorRow->addWidget(warning, 0, Qt::AlignTop);
    errorText_ = wrappingLabel(errorLine_, "error");
    QPalette errorPalette = errorText_->palette();
    errorPalette.setColor(QPalette::WindowText, orange);
    errorText_->setPalette(errorPalette);
    errorRow->addWidget(errorText_, 1);
    column->addWidget(errorLine_);

    guidance_ = wrappingLabel(this, "guidance");
    column->addWidget(guidance_);
    auto* settings = new QPushButton(this);
    // Sits in the text column, not in the bottom row, but goes into the same map so that it is
    // wired and refreshed like the others.
    buttons_[ControlId::openSystemSettings] = settings;
    column->addWidget(settings, 0, Qt::AlignLeft);
    note_ = wrappingLabel(this, "note");
    note_->setFont(sized(font(), calloutSize));
    note_->setPalette(secondary(palette()));
    column->addWidget(note_);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* row = new QHBoxLayout;
    spinner_ = new Spinner(this);
    spinner_->setObjectName(QStringLiteral("spinner"));
    row->addWidget(spinner_);
    auto* disable = new QPushButton(this);
    buttons_[ControlId::disable] = disable;
    row->addWidget(disable);
    // Keeps the spinner and the disable button at the left edge and pushes the buttons added after
    // it to the right.
    row->addStretch(1);
    for (ControlId control : {ControlId::done, ControlId::close, ControlId::enableExtension,
                              ControlId::updateExtension}) {
        auto* button = new QPushButton(this);
        buttons_[control] = button;
        row->addWidget(button);
    }
    column->addLayout(row);

    // All the buttons are in the map by now, so one loop names and connects them; a button added
    // to the map after this point would do nothing when clicked.
    for (auto& [control, button] : buttons_) {
        button->setObjectName(QString::fromLatin1(controlName(control)));
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, this, [this, control = control] {
            assert(dispatch::Queue::main()->isCurrent());
            view_->press(control);
        });
    }

    // Outside a dialog Qt gives Return to no button, so the window presses its default one.
    for (QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        // Key_Return is the main key and Key_Enter the one on the keypad; each needs its own
        // shortcut.
        auto* shortcut = new QShortcut(key, this);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] { pressDefault(); });
    }

    setFixedWidth(fixedWidth);
}

void SetupWindow::refresh() {
    // Taken once, so that everything drawn below shows the same state.
    const SetupView::Content content = view_->content();

    icon_->setSymbol(content.icon);
    title_->setText(translated(content.title));
    headline_->setText(QString::fromStdString(content.headline));
    errorLine_->setVisible(content.error.has_value());
    // Cleared when there is no error, so that no old message stays in the hidden label.
    errorText_->setText(content.error ? QString::fromStdString(*content.error) : QString());

    const QString guidance = translated(content.guidance.text);
    // Both branches set the format, because the label keeps the one from the previous refresh.
    if (guidance.contains(QStringLiteral("**"))) {
        guidance_->setTextFormat(Qt::RichText);
        guidance_->setText(emphasised(guidance));
    } else {
        guidance_->setTextFormat(Qt::PlainText);
        guidance_->setText(guidance);
    }
    note_->setVisible(content.guidance.note.has_value());
    note_->setText(content.guidance.note ? translated(*content.guidance.note) : QString());

    // The dialog's control is not among the window's buttons; the dialog shows it.
    const std::vector<SetupView::Control> shown = content.controls();
    for (auto& [control, button] : buttons_) {
        // A button whose control is not listed is only hidden: it keeps its old text, enabled
        // state and default flag, so pressDefault() has to check visibility as well.
        auto it = std::ranges::find(shown, control, &SetupView::Control::id);
        button->setVisible(it != shown.end());
        if (it != shown.end()) {
            button->setText(translated(it->title));
            button->setEnabled(it->isEnabled);
            button->setDefault(it->isDefault);
        }
    }
    spinner_->setVisible(content.buttons.showsSpinner);

    // Acts only when the content and the screen disagree, so repeated refreshes neither stack
    // dialogs nor disturb the open one.
    if (content.confirmation && !confirmation_) {
        showConfirmation(*content.confirmation);
    } else if (!content.confirmation && confirmation_) {
        confirmation_->close();
    }
    // Texts and visibility may have changed above, and the window's fixed size does not follow
    // them by itself.
    fitHeight();
}

void SetupWindow::showConfirmation(const SetupView::Confirmation& content) {
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("confirmDisable"));
    // The box deletes itself once closed, which empties the QPointer in confirmation_ and lets a
    // later request open a new one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::NoIcon);
    // A window of its own does not take the parent's font by itself.
    box->setFont(font());
    // Wide enough that the message does not wrap into a narrow column.
    box->setStyleSheet(QStringLiteral("QLabel { min-width: 300px; }"));
    box->setWindowTitle(translated(content.title));
    box->setText(translated(content.title));
    box->setInformativeText(translated(content.message));
    QPushButton* action =
        box->addButton(translated(content.action.title), QMessageBox::DestructiveRole);
    action->setObjectName(QString::fromLatin1(controlName(content.action.id)));
    if (content.action.isDestructive) {
        action->setStyleSheet(QStringLiteral("color: #d70015;"));
    }
    // Return in the dialog keeps the extension; removing it takes a deliberate choice.
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Copied because content refers to a local of refresh(), which is gone by the time the dialog
    // finishes.
    const ControlId id = content.action.id;
    QObject::connect(box, &QMessageBox::finished, this, [this, box, action, id] {
        assert(dispatch::Queue::main()->isCurrent());
        // Only the action button leads to a press; Cancel and Escape just report that the dialog
        // has closed.
        if (box->clickedButton() == action) {
            view_->press(id);
        }
        view_->confirmationClosed();
    });
    confirmation_ = box;
    // Returns at once, unlike exec(), so the refresh() that led here can finish; the answer
    // arrives through the finished signal.
    box->open();
}

void SetupWindow::pressDefault() {
    for (auto& [control, button] : buttons_) {
        // Stops at the first match in ControlId order, so one key press gives at most one click.
        if (button->isDefault() && button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
    }
}

void SetupWindow::fitHeight() {
    QLayout* column = layout();
    // Makes the layout take in pending text and visibility changes before it is measured.
    column->activate();
    // Wrapped labels need more height the narrower they are, so the height is asked for at the
    // fixed width; the plain size hint could assume another width.
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(fixedWidth)
                                                   : column->totalSizeHint().height();
    setFixedSize(fixedWidth, height);
}

}  // namespace holvane
