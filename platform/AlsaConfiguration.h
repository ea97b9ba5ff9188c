// ALSA's configuration as the user's files hold it at this moment. ALSA keeps one shared tree
// and reloads it only when its top files (alsa.conf, ALSA_CONFIG_PATH) change; the files those
// load (~/.asoundrc, /etc/alsa/conf.d) may change while a program runs, e.g. by the device
// chooser. Every look-up of a device therefore starts from one of these.
#pragma once

#include <alsa/asoundlib.h>

// Drops ALSA's shared tree, so that the next call that needs it (snd_pcm_open,
// snd_device_name_hint, snd_config_update) reads every file afresh. Trees held by an open in
// progress stay valid until it is done.
void ForgetSharedAlsaConfiguration();

// Reads a private tree afresh into *top (the caller deletes it with snd_config_delete); a
// negative ALSA error code when the files cannot be read, *top then null.
int ReadAlsaConfiguration(snd_config_t** top);
