#include "Look.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

namespace warolin {

namespace {

constexpr const char* WindowFontFamily = "MS Sans Serif";
constexpr const char* HeavyFontFamily = "Arial Black";

int PixelsAt96Dpi(qreal points) { return qRound(points * 96.0 / 72.0); }

} // namespace

void ApplyLook(QApplication& app) {
    // The layouts name the fonts they were drawn with; these are the
    // installed fonts closest to them in width and weight.
    QFont::insertSubstitutions(WindowFontFamily, {"Liberation Sans", "Arial", "DejaVu Sans"});
    QFont::insertSubstitutions(HeavyFontFamily, {"DejaVu Sans", "Liberation Sans"});

    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);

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

QIcon Picture(const QString& name) {
    const QString path = QStringLiteral(":/pictures/") + name + QStringLiteral(".png");
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

void AutoSize(QLabel* label) {
    const QRect before = label->geometry();
    label->adjustSize();
    if (label->alignment() & Qt::AlignRight)
        label->move(before.x() + before.width() - label->width(), before.y());
}

} // namespace warolin
