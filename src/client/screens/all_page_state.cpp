/*
 * Stores the requested index before signalling, so listeners already read the new page.
 */
#include "screens/all_page_state.h"

namespace norva {

void AllPageState::onStart(int index)
{
    pageIndex = index;
    emit changed();
}

} // namespace norva
