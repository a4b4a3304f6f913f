// Every text a user reads or hears comes through the translator: with one installed that marks each text it
// is asked for, no screen shows a word of English left unmarked. Names, addresses and figures that are data,
// not words of the program, are told apart by their source.
#include "faked_app.h"
#include "screens/all_page.h"
#include "screens/server_status.h"
#include "screens/startpage.h"
#include "shell/main_window.h"
#include "shell/navigation_stack.h"
#include "shell/tool_screen.h"
#include "shell/window_border.h"
#include "tools/tools.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace norva;
using namespace norva::testing;

namespace {

// Translates every text into itself between guillemets, and counts what it was asked.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        if (!sourceText || !*sourceText)
            return {};
        ++asked;
        return QStringLiteral("«") + QString::fromUtf8(sourceText) + QStringLiteral("»");
    }
    bool isEmpty() const override { return false; }
    mutable int asked = 0;
};

// What a widget shows or says: its text, its tip, its name and description for screen readers.
QStringList textsOf(QWidget *widget)
{
    QStringList texts;
    if (auto *label = qobject_cast<QLabel *>(widget))
        texts << label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        texts << button->text();
    if (auto *edit = qobject_cast<QPlainTextEdit *>(widget))
        texts << edit->placeholderText();
    texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
    return texts;
}

// Letters outside the marks, once the data that may stand in a text is taken out.
QString unmarked(QString text, const QStringList &data)
{
    static const QRegularExpression marked(QStringLiteral("«[^»]*»"));
    text.remove(marked);
    for (const QString &value : data)
        text.remove(value);
    static const QRegularExpression noWords(QStringLiteral("^[^A-Za-z]*$"));
    return noWords.match(text).hasMatch() ? QString() : text;
}

} // namespace

class TestTranslation : public QObject
{
    Q_OBJECT
private:
    MarkingTranslator m_translator;
    QTemporaryDir m_clientDir;
    FakedApp m_app;
    FakeWorld &m_world = m_app.world;
    std::unique_ptr<MainWindow> &m_window = m_app.window;
    AllPage *&m_home = m_app.home;
    QStringList m_data;

    void openApp()
    {
        m_app.open(m_clientDir.path());
        // Data that screens show beside their words: the PC's name, the version, the server's address.
        m_data = {m_world.computerName, m_home->state()->version, unusedServerUrl};
    }

    // Every visible text on the window that has words left unmarked, with where it stands.
    QStringList untranslated() const
    {
        QStringList found;
        for (QWidget *widget : m_window->findChildren<QWidget *>()) {
            if (!widget->isVisible())
                continue;
            for (const QString &text : textsOf(widget))
                if (const QString rest = unmarked(text, m_data); !rest.isEmpty())
                    found << QStringLiteral("%1 (%2): \"%3\"")
                                 .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(), text);
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_clientDir.isValid());
        QVERIFY(QCoreApplication::installTranslator(&m_translator));
    }

    void cleanup()
    {
        m_window.reset();
        m_home = nullptr;
    }

    void startPage()
    {
        openApp();
        QTRY_VERIFY(m_window->findChild<StartPage *>());
        const QStringList left = untranslated();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n')));
        QVERIFY(m_translator.asked > 0);
    }

    void screens_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("dashboard") << QString();
        QTest::newRow("connect a phone") << QStringLiteral("connectPhone");
        QTest::newRow("text") << QStringLiteral("textSync");
        QTest::newRow("send to phone") << QStringLiteral("upload");
    }

    void screens()
    {
        QFETCH(QString, tool);
        openApp();
        m_home->state()->onStart(1);
        ServerStatus *dashboard = nullptr;
        QTRY_VERIFY((dashboard = m_window->findChild<ServerStatus *>()));
        // Both of the dashboard's states: sharing off, then on.
        QStringList left = untranslated();
        QTRY_VERIFY(dashboard->state()->isOnline);
        left << untranslated();
        if (!tool.isEmpty()) {
            dashboard->openTool(tool);
            QTRY_VERIFY(m_window->findChild<ToolScreen *>() && m_window->findChild<ToolScreen *>()->isVisible());
            // Whatever the screen says once its first answer (or the lack of one) is in.
            QTest::qWait(300);
            left << untranslated();
        }
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n')));
    }

    // Texts made of parts: each part and the whole pass through it, the data stays as it is.
    void composedTexts()
    {
        QCOMPARE(ServerStatusState::receivedText({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}),
                 QStringLiteral("«2 «files received»: a.jpg and b.jpg»"));
        QCOMPARE(ServerStatusState::receivedText({QStringLiteral("a.jpg")}, true),
                 QStringLiteral("«File received and verified: »a.jpg"));
        m_world.computerName.clear();
        ServerStatusState state(m_world.services());
        QCOMPARE(state.getPcName(), QStringLiteral("«Unknown»"));
    }
};

QTEST_MAIN(TestTranslation)
#include "tst_translation.moc"
