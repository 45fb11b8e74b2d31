// Everything of the async runtime in one include.
#pragma once

#include "async/broadcast.h"
#include "async/cancel.h"
#include "async/clock.h"
#include "async/errors.h"
#include "async/gio.h"
#include "async/gobj.h"
#include "async/join.h"
#include "async/lock.h"
#include "async/loop.h"
#include "async/scope.h"
#include "async/task.h"
#include "async/timing.h"
