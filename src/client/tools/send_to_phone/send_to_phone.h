// The send-to-phone screen: a drop zone for files and folders from the file manager, the count of what
// the phone is offered, and Cancel to withdraw everything; the header strip moves the window.
#pragma once

#include "tools/send_to_phone/send_to_phone_state.h"

#include "shell/tool_screen.h"

class QLabel;

namespace norva {

class DropZone;
class CancelButton;

class SendToPhone : public ToolScreen
{
    Q_OBJECT
public:
    explicit SendToPhone(SendToPhoneState *state = nullptr, QWidget *parent = nullptr);

    SendToPhoneState *state() const { return m_state; }
    QWidget *dropZone() const;
    QWidget *cancelButton() const;
    QLabel *mainLine() const { return m_mainLine; }
    QLabel *secondLine() const { return m_secondLine; }

private:
    void redraw();
    void goBack();

    SendToPhoneState *m_state;
    DropZone *m_zone = nullptr;
    CancelButton *m_cancel = nullptr;
    QWidget *m_phoneImage = nullptr;
    QWidget *m_fileImage = nullptr;
    QWidget *m_gap = nullptr;
    QLabel *m_mainLine = nullptr;
    QLabel *m_secondLine = nullptr;
};

} // namespace norva
