// The text sync screen: one shared text with the phone, sent on every edit, replaced by every text that
// arrives; the header strip moves the window and its back arrow closes the screen.
#pragma once

#include "tools/text_sync/text_sync_state.h"

#include "shell/tool_screen.h"

class QLabel;
class QPlainTextEdit;

namespace norva {

class TextSynchronization : public ToolScreen
{
    Q_OBJECT
public:
    // The link stays the dashboard's: the screen neither connects nor closes it.
    explicit TextSynchronization(sio::Socket *socket, TextSynchronizationState *state = nullptr,
                                 QWidget *parent = nullptr);

    TextSynchronizationState *state() const { return m_state; }
    QWidget *copyControl() const { return m_copy; }
    QPlainTextEdit *field() const { return m_field; }

private:
    QWidget *buildCopyControl();
    QWidget *buildTextBox();
    QWidget *buildFooter();
    void redraw();
    void goBack();

    TextSynchronizationState *m_state;
    QWidget *m_copy = nullptr;
    QPlainTextEdit *m_field = nullptr;
};

} // namespace norva
