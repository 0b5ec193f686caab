#pragma once
// The one way a play sounds: the bank's choice is queued on the play's sink from its first value,
// and then, only once it is queued, the line "Playing from bank {title}, the sample {path}" says
// so; a sound that cannot be queued is said on standard error ("Failed to queue the sample on the
// sink: {why}") and never announced as playing.

#include <string_view>

#include "output/output.hpp"
#include "sound_bank/sound_bank.hpp"

namespace tolva {

// Ready for the sink's format, the play allocates nothing before its line; otherwise the sample
// is prepared for it on the way. Returns whether it was queued.
bool play_on(AudioSink& sink, std::string_view title, const BankPlay& play);

}  // namespace tolva
