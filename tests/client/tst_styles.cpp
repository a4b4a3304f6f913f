#include "system/elided_label.h"
#include "platform/display.h"
#include "system/styles.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace norva;

// The width of `text` by the advances of the font file itself, at `pixelSize`: what the face should draw.
static qreal advancesOf(const QString &file, const QString &text, int pixelSize)
{
    QFile face(QStringLiteral(":/assets/fonts/") + file);
    if (!face.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray data = face.readAll();
    // Unhinted: the face's own design advances, the reference Linux and the app's engine on Windows draw by.
    const QRawFont raw(data, pixelSize, QFont::PreferNoHinting);
    qreal width = 0;
    for (const QPointF &advance : raw.advancesForGlyphIndexes(raw.glyphIndexesForString(text)))
        width += advance.x();
    return width;
}

class TestStyles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { AppTextStyles::loadRemainingFonts(); }

    // The percentage becomes the alpha byte, rounded to the nearest value, and the RGB bytes stay
    // as they are. For 26 percent, 255 * 0.26 = 66.3 gives 66, which is 0x42; for 10 percent, 25.5
    // gives 26, which is 0x1A.
    void opacity_data()
    {
        QTest::addColumn<quint32>("colour");
        QTest::addColumn<int>("percent");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("white 10") << quint32(palette::white) << 10 << 0x1AFFFFFFu;
        QTest::newRow("white 20") << quint32(palette::white) << 20 << 0x33FFFFFFu;
        QTest::newRow("white 60") << quint32(palette::white) << 60 << 0x99FFFFFFu;
        // 255 * 0.7 = 178.5 rounds up to 179, not down to 178.
        QTest::newRow("teal 70") << quint32(palette::teal) << 70 << 0xB3009688u;
        QTest::newRow("red 70") << quint32(palette::red) << 70 << 0xB3F44336u;
        QTest::newRow("black 26") << 0xFF000000u << 26 << 0x42000000u;
        QTest::newRow("opaque") << quint32(palette::green) << 100 << 0xFF4CAF50u;
        // Zero percent clears the alpha alone: the green stays in the lower three bytes.
        QTest::newRow("none") << quint32(palette::green) << 0 << 0x004CAF50u;
    }
    void opacity()
    {
        QFETCH(quint32, colour);
        QFETCH(int, percent);
        QFETCH(quint32, expected);
        QCOMPARE(palette::withOpacity(colour, percent), expected);
    }

    void fontsAreBundled()
    {
        const QFont font = AppTextStyles::font(20, QFont::DemiBold);
        // "Poppins" where the system files the four weights under one family (Linux), "Poppins SemiBold" where
        // it files this weight under its own (Windows).
        QVERIFY2(QFontInfo(font).family().startsWith(QStringLiteral("Poppins")), qPrintable(QFontInfo(font).family()));
        QCOMPARE(QFontInfo(font).family(), AppTextStyles::familyFor(QFont::DemiBold));
        QCOMPARE(QFontInfo(icons::font(24)).family(), QStringLiteral("Material Icons"));
    }

    void everyIconIsInTheBundledFont()
    {
        // The embedded icon font holds only the client's icons: each of them must be there, with an outline.
        QFile file(QStringLiteral(":/assets/fonts/MaterialIcons-Regular.ttf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QRawFont raw(file.readAll(), 24);
        QVERIFY(raw.isValid());
        QCOMPARE(raw.familyName(), QStringLiteral("Material Icons"));
        for (const char16_t icon : icons::all) {
            const QString text(QChar{icon});
            QVERIFY2(raw.supportsCharacter(QChar{icon}), qPrintable(QString::number(icon, 16)));
            const QList<quint32> glyphs = raw.glyphIndexesForString(text);
            QCOMPARE(glyphs.size(), 1);
            QVERIFY2(!raw.pathForGlyph(glyphs.first()).isEmpty(), qPrintable(QString::number(icon, 16)));
        }
        // And the font the widgets draw with finds them too.
        const QFontMetricsF metrics(icons::font(24));
        for (const char16_t icon : icons::all)
            QVERIFY2(metrics.inFont(QChar{icon}), qPrintable(QString::number(icon, 16)));
    }

    void everyIconIsListed()
    {
#ifdef Q_OS_WIN
        QSKIP("reads the source tree, which the Windows run does not see");
#else
        // The icon font is cut to `icons::all` (scripts/subset_icon_font.sh reads the constants themselves):
        // an icon declared but left out of the list would be drawn as an empty box.
        QFile header(QStringLiteral(NORVA_STYLES_HEADER));
        QVERIFY(header.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(header.readAll());
        const QString block =
            text.section(QStringLiteral("namespace icons {"), 1).section(QStringLiteral("} // namespace icons"), 0, 0);
        static const QRegularExpression constant(
            QStringLiteral("^inline constexpr char16_t \\w+ = 0x([0-9a-fA-F]+);"), QRegularExpression::MultilineOption);
        QSet<char16_t> declared;
        for (auto it = constant.globalMatch(block); it.hasNext();)
            declared.insert(char16_t(it.next().captured(1).toUShort(nullptr, 16)));
        QVERIFY(declared.size() > 1);
        const QSet<char16_t> listed(std::begin(icons::all), std::end(icons::all));
        QCOMPARE(listed, declared);
#endif
    }

    void normalTextElidesToOneLine()
    {
        AppTextStyles styles;
        std::unique_ptr<QLabel> label(styles.normalTextStyle(
            QStringLiteral("File Norva Client with a title far too long for the space it was given"),
            Qt::white, 12));
        // Elision depends on the width, so the label needs a size before shownText() is read.
        label->resize(120, 30);
        auto *elided = qobject_cast<ElidedLabel *>(label.get());
        QVERIFY(elided);
        const QString shown = elided->shownText();
        QVERIFY2(shown.endsWith(QStringLiteral("…")), qPrintable(shown));
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= 120);
        QVERIFY(!label->wordWrap());

        // With room for everything the full title comes back, which shows that text() was never
        // shortened itself.
        label->resize(2000, 30);
        QCOMPARE(elided->shownText(), label->text());
    }

    void wrappingStyles_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<Qt::Alignment>("horizontal");
        QTest::addColumn<int>("weight");
        QTest::newRow("multi centre") << 0 << Qt::Alignment(Qt::AlignHCenter) << int(QFont::Normal);
        QTest::newRow("bold dark") << 1 << Qt::Alignment(Qt::AlignLeft) << int(QFont::DemiBold);
        QTest::newRow("left") << 2 << Qt::Alignment(Qt::AlignLeft) << int(QFont::Normal);
    }
    void wrappingStyles()
    {
        QFETCH(int, style);
        QFETCH(Qt::Alignment, horizontal);
        QFETCH(int, weight);
        AppTextStyles styles;
        const QString text =
            QStringLiteral("A long text that needs several lines in a narrow column of the page");
        const QColor colour(0xFF, 0x52, 0x52);
        std::unique_ptr<QLabel> label(style == 0   ? styles.normalMultiCenterTextStyle(text, colour, 13.6)
                                      : style == 1 ? styles.boldDarkTextStyle(text, colour, 13.6)
                                                   : styles.normalTextStyleLeft(text, colour, 13.6));
        QVERIFY(label->wordWrap());
        QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, horizontal);
        QCOMPARE(AppTextStyles::weightOf(label->font()), weight);
        QCOMPARE(label->palette().color(QPalette::WindowText), colour);
        // 13.6 logical pixels, whatever the font's point arithmetic.
        QVERIFY(qAbs(QFontInfo(label->font()).pixelSize() - 13.6) <= 0.5);
        const int oneLine = label->heightForWidth(5000);
        const int narrow = label->heightForWidth(100);
        QVERIFY2(narrow >= 3 * oneLine, qPrintable(QStringLiteral("%1 vs %2").arg(narrow).arg(oneLine)));
    }

    void centredTextKeepsItsLineBreak()
    {
        AppTextStyles styles;
        std::unique_ptr<QLabel> label(
            styles.normalMultiCenterTextStyle(QStringLiteral("first\nsecond"), Qt::white, 12));
        const int twoLines = label->heightForWidth(5000);
        std::unique_ptr<QLabel> single(
            styles.normalMultiCenterTextStyle(QStringLiteral("first"), Qt::white, 12));
        // At this width nothing but the line break can add a line. Two pixels of slack are
        // allowed: if one line measures 18, two must reach 34.
        QVERIFY(twoLines >= 2 * single->heightForWidth(5000) - 2);
    }

    void textScaleAppliesToScreenTextOnly()
    {
        AppTextStyles::setTextScaleFactor(2.0);
        const int scaled = QFontInfo(AppTextStyles::font(12)).pixelSize();
        const int fixed = QFontInfo(AppTextStyles::fixedFont(12)).pixelSize();
        // The factor is shared static state, so it is set back before the comparisons: a failing
        // QCOMPARE returns at once and would leave 2.0 to the tests after it.
        AppTextStyles::setTextScaleFactor(0);
        QCOMPARE(scaled, 24);
        QCOMPARE(fixed, 12);
    }

    // Each weight is drawn by its own file, on every system: the face matched has the weight asked for, and a
    // text is as wide as the file's own advances say at the pixel size drawn (within 2 %), not a bold or
    // made-up face that is heavier and wider. Linux and Windows draw at the same whole pixel size, so their
    // widths agree too.
    void eachWeightUsesItsOwnFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("neighbour"); // the nearest other weight's file
        const QString title = QStringLiteral("Norva Desktop Client");
        QTest::newRow("title, semi-bold") << title << 25.5 << int(QFont::DemiBold) << QStringLiteral("Poppins-SemiBold.ttf") << QStringLiteral("SemiBold") << QStringLiteral("Poppins-Bold.ttf");
        QTest::newRow("status, semi-bold") << QStringLiteral("Client Status : ") << 13.6 << int(QFont::DemiBold)
                                           << QStringLiteral("Poppins-SemiBold.ttf") << QStringLiteral("SemiBold") << QStringLiteral("Poppins-Bold.ttf");
        QTest::newRow("PC name, semi-bold") << QStringLiteral("PC: DESK-42") << 18.7 << int(QFont::DemiBold)
                                            << QStringLiteral("Poppins-SemiBold.ttf") << QStringLiteral("SemiBold") << QStringLiteral("Poppins-Bold.ttf");
        QTest::newRow("success banner, medium") << QStringLiteral(" Client Start Successfully") << 12.0
                                                << int(QFont::Medium) << QStringLiteral("Poppins-Medium.ttf") << QStringLiteral("Medium") << QStringLiteral("Poppins-SemiBold.ttf");
        QTest::newRow("error banner, bold") << QStringLiteral("This PC is not on a Network ") << 12.0 << int(QFont::Bold)
                                            << QStringLiteral("Poppins-Bold.ttf") << QStringLiteral("Bold") << QStringLiteral("Poppins-SemiBold.ttf");
        QTest::newRow("title bar, regular") << QStringLiteral("File Norva Client 1.1.1") << 10.2 << int(QFont::Normal)
                                            << QStringLiteral("Poppins-Regular.ttf") << QStringLiteral("Regular") << QStringLiteral("Poppins-Medium.ttf");
        QTest::newRow("tile, regular") << QStringLiteral("Upload Files For Sharing") << 11.9 << int(QFont::Normal)
                                       << QStringLiteral("Poppins-Regular.ttf") << QStringLiteral("Regular") << QStringLiteral("Poppins-Medium.ttf");
    }
    void eachWeightUsesItsOwnFile()
    {
        QFETCH(QString, text);
        QFETCH(qreal, size);
        QFETCH(int, weight);
        QFETCH(QString, file);
        QFETCH(QString, style);
        QFETCH(QString, neighbour);
        const QFont font = AppTextStyles::fixedFont(size, weight);
        const QFontInfo info(font);
        QCOMPARE(info.family(), AppTextStyles::familyFor(weight));
        if (!info.styleName().isEmpty()) { // Windows' font engine names no styles, and reports the weight asked
            QCOMPARE(info.styleName(), style);
            QCOMPARE(info.weight(), weight);
        }
        const qreal own = advancesOf(file, text, info.pixelSize());
        const qreal other = advancesOf(neighbour, text, info.pixelSize());
        QVERIFY(own > 0 && other > 0);
        const qreal drawn = QFontMetricsF(font).horizontalAdvance(text);
        QVERIFY2(qAbs(drawn - own) <= 0.02 * own,
                 qPrintable(QStringLiteral("drawn %1 wide, the file's own advances %2").arg(drawn).arg(own)));
        // And nearer its own file than the next weight's: the face is this weight's, not a neighbour's.
        QVERIFY2(qAbs(drawn - own) <= qAbs(drawn - other),
                 qPrintable(QStringLiteral("drawn %1, own %2, %3 %4").arg(drawn).arg(own).arg(neighbour).arg(other)));
    }
};

// The application's own font engine, chosen as its main chooses it, before the application object exists.
int main(int argc, char *argv[])
{
    norva::platform::chooseFontEngine();
    QApplication app(argc, argv);
    TestStyles test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_styles.moc"
