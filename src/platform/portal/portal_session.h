#pragma once
// Whether this process's session bus offers the screen-cast portal with what
// a recording needs (version 4, monitors, the pointer as metadata).

namespace vesk {

bool screenCastPortalOnBus();

}  // namespace vesk
