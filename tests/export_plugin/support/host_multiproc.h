// A "MultiProc" suite for tests that drive the session's parts without a host program.
#pragma once

#include "kpl_host.h"
#include "veltcore.h"

namespace plugin_test {

inline const KPL_MultiProcSuite& hostMultiProc() {
    static const KPL_MultiProcSuite suite = [] {
        KPL_MultiProcSuite table{};
        table.newMutex = [](int kind) { return mp_new_mutex(kind, 0); };
        table.deleteMutex = mp_delete_mutex;
        table.lock = mp_get_mutex;
        table.unlock = mp_release_mutex;
        table.newCond = mp_new_cond;
        table.deleteCond = mp_delete_cond;
        table.signal = mp_signal_cond;
        return table;
    }();
    return suite;
}

}  // namespace plugin_test
