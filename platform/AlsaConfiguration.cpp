/*
 * Thin wrappers over ALSA's configuration calls that leave the caller either a whole private tree
 * or none.
 */
#include "AlsaConfiguration.h"

#include <cerrno>

void ForgetSharedAlsaConfiguration()
{
    snd_config_update_free_global();
}

int ReadAlsaConfiguration(snd_config_t** top)
{
    *top = nullptr;
    snd_config_update_t* update = nullptr;
    int error = snd_config_update_r(top, &update, nullptr);
    if (update != nullptr)
        snd_config_update_free(update);
    // A success that yields no tree is turned into -EINVAL, so a non-negative result always comes
    // with a tree.
    if (error >= 0 && *top == nullptr)
        error = -EINVAL;
    if (error < 0 && *top != nullptr) {
        snd_config_delete(*top);
        *top = nullptr;
    }
    return error;
}
