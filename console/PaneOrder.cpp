#include "console/PaneOrder.h"

namespace nw {

int NextPane(int current, bool forward) {
    if (current < 0 || current >= PANE_COUNT)
        return forward ? PANE_GROUP_TREE : PANE_COUNT - 1;
    return (current + (forward ? 1 : PANE_COUNT - 1)) % PANE_COUNT;
}

} // namespace nw
