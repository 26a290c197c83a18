#include "Look.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTranslator>
#include <functional>

// The pictures are compiled into this static library; naming their
// initialiser keeps the linker from dropping them.
static void InitialiseResources() {
    Q_INIT_RESOURCE(resources);
}

namespace warolin {

namespace {

void LoadResources() {
    static const bool loaded = (InitialiseResources(), true);
    Q_UNUSED(loaded);
}

constexpr const char* WindowFontFamily = "MS Sans Serif";
constexpr const char* HeavyFontFamily = "Arial Black";

/// The clear space on either side of a button's caption, inside its frame:
/// a caption that fills the whole width seems to touch the edges.
constexpr int ButtonCaptionGap = 3;

int PixelsAt96Dpi(qreal points) {
    return qRound(points * 96.0 / 72.0);
}

/// Fusion, except for the frame of a check box: Fusion draws it in a darker
/// shade of the window colour, which on a dark palette all but vanishes
/// against the dark field, so an unticked box could not be seen, and on a
/// light one is faint. It is drawn in a shade of the text colour instead,
/// which stands out from the field on both.
class LookStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox)
            return;
        const QColor base = option->palette.color(QPalette::Base);
        const QColor text = option->palette.color(QPalette::Text);
        const auto mix = [](int from, int to) { return from + (to - from) * 60 / 100; };
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QColor(mix(base.red(), text.red()), mix(base.green(), text.green()),
                               mix(base.blue(), text.blue())));
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

} // namespace

void ApplyLook(QApplication& app) {
    // The layouts name the fonts they were drawn with; these are the
    // installed fonts closest to them in width and weight.
    QFont::insertSubstitutions(WindowFontFamily, {"Liberation Sans", "Arial", "DejaVu Sans"});
    QFont::insertSubstitutions(HeavyFontFamily, {"DejaVu Sans", "Liberation Sans"});

    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(new LookStyle(fusion));

    QFont font(QString::fromLatin1(WindowFontFamily));
    font.setPixelSize(PixelsAt96Dpi(8));
    app.setFont(font);

    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
    else
        delete translator; // no translation for this language: Qt's English texts stay
}

void UseLayoutFonts(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->testAttribute(Qt::WA_SetFont))
            continue;
        QFont font = widget->font();
        if (font.pointSizeF() > 0)
            font.setPixelSize(PixelsAt96Dpi(font.pointSizeF()));
        if (font.family() == QLatin1String(HeavyFontFamily))
            font.setWeight(QFont::Black);
        widget->setFont(font);
    }
}

int CaptionRoom(const QWidget* control) {
    QStyleOptionButton option;
    option.initFrom(control);
    if (auto* box = qobject_cast<const QCheckBox*>(control)) {
        option.text = box->text();
        return control->style()
            ->subElementRect(QStyle::SE_CheckBoxContents, &option, control)
            .width();
    }
    if (auto* button = qobject_cast<const QPushButton*>(control)) {
        option.text = button->text();
        const QRect contents =
            control->style()->subElementRect(QStyle::SE_PushButtonContents, &option, control);
        // A picture beside the caption takes its width and the gap.
        const QSize picture = button->icon().isNull() ? QSize() : button->iconSize();
        const QVariant layout = button->property("glyphLayout");
        const bool beside = layout.isValid() && layout.toInt() <= 1;
        return contents.width() - 2 * ButtonCaptionGap -
               (beside && !picture.isEmpty() ? picture.width() + button->property("spacing").toInt()
                                             : 0);
    }
    return control->width();
}

int CaptionWidth(const QWidget* control) {
    QString text;
    if (auto* button = qobject_cast<const QAbstractButton*>(control))
        text = button->text();
    else if (auto* label = qobject_cast<const QLabel*>(control))
        text = label->text();
    return control->fontMetrics().size(Qt::TextShowMnemonic, text).width();
}

void FitCaptions(QWidget* root) {
    const auto controls = root->findChildren<QWidget*>();
    for (QWidget* control : controls) {
        auto* label = qobject_cast<QLabel*>(control);
        const bool fixedLabel = label && (label->alignment() & Qt::AlignRight);
        if (!qobject_cast<QPushButton*>(control) && !qobject_cast<QCheckBox*>(control) &&
            !fixedLabel)
            continue;
        const QString text = label ? label->text() : static_cast<QAbstractButton*>(control)->text();
        const int room = CaptionRoom(control);
        const int needed = CaptionWidth(control);
        if (needed <= room || needed == 0)
            continue;
        // Condensed no further than to 80 %; beyond that the text is cut.
        QFont font = control->font();
        for (int stretch = std::max(80, 100 * room / needed); stretch >= 80; --stretch) {
            font.setStretch(stretch);
            if (QFontMetrics(font).size(Qt::TextShowMnemonic, text).width() <= room)
                break;
        }
        control->setFont(font);
    }
}

namespace {

/// The icons made so far, kept by the application object and gone with it.
class KeptIcons : public QObject {
  public:
    using QObject::QObject;
    QHash<QString, QIcon> icons;
};

QIcon Kept(const QString& key, const std::function<QIcon()>& make) {
    static QPointer<KeptIcons> kept;
    if (!kept)
        kept = new KeptIcons(QCoreApplication::instance());
    const auto found = kept->icons.constFind(key);
    if (found != kept->icons.cend())
        return *found;
    return *kept->icons.insert(key, make());
}

} // namespace

QIcon Picture(const QString& name) {
    return Kept(QStringLiteral("picture:") + name, [&name] {
        LoadResources();
        const QString path = QStringLiteral(":/pictures/") + name + QStringLiteral(".png");
        return QFile::exists(path) ? QIcon(path) : QIcon();
    });
}

QIcon ProgramIcon() {
    return Kept(QStringLiteral("program"), [] {
        LoadResources();
        // The sizes of title bars and task lists. Every window hands all
        // sizes of its icon to the window system as it is created, converted
        // anew each time; 128 and 256 pixels made up 1.3 MB of that at every
        // start. Launchers and docks take the large sizes from the installed
        // theme icons of the desktop entry.
        QIcon icon;
        icon.addFile(QStringLiteral(":/warolin-32.png"));
        for (int size : {16, 48, 64})
            icon.addFile(QStringLiteral(":/icons/warolin-%1.png").arg(size));
        return icon;
    });
}

QIcon StandardIcon(const QWidget* widget, QStyle::StandardPixmap which) {
    QStyle* style = widget->style();
    return Kept(QStringLiteral("style:%1:%2").arg(style->name()).arg(int(which)),
                [=] { return style->standardIcon(which, nullptr, widget); });
}

QPixmap AboutPicture() {
    LoadResources();
    return QPixmap(QStringLiteral(":/about.png"));
}

void AutoSize(QLabel* label) {
    const QRect before = label->geometry();
    label->adjustSize();
    if (label->alignment() & Qt::AlignRight)
        label->move(before.x() + before.width() - label->width(), before.y());
}

namespace {
constexpr const char* FullTextProperty = "warolinFullText";
} // namespace

void SetElidedText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setProperty(FullTextProperty, text);
    const QString shown =
        label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->contentsRect().width());
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
    // A screen reader reads the whole text, not what fits.
    label->setAccessibleName(text);
}

void ReElide(QLabel* label) {
    const QVariant full = label->property(FullTextProperty);
    if (full.isValid())
        SetElidedText(label, full.toString());
}

QString ElidedFullText(const QLabel* label) {
    const QVariant full = label->property(FullTextProperty);
    return full.isValid() ? full.toString() : label->text();
}

} // namespace warolin
