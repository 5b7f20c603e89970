#pragma once
// Whether GNOME's compositor offers its screen cast to this process.

namespace vesk {

// The name that mutter owns on the session bus while it offers screen casts.
inline constexpr char kMutterScreenCast[] = "org.gnome.Mutter.ScreenCast";

// True when org.gnome.Mutter.ScreenCast is owned on the session bus.
bool mutterScreenCastOnBus();

}  // namespace vesk
