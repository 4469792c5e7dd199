// Whether the application runs from the bootable recovery drive: the
// backend's own test (both "/etc/rc.cdrom" and "/etc/rc.install" exist).
#pragma once

bool sk_recovery_environment();
// Tests force the answer: 1 yes, 0 no, -1 the real test again.
void sk_set_recovery_environment_for_testing(int forced);
