#pragma once
// An RTSP file that reaches into HTTP: the layer test must refuse it.
#include "tools/http/engine.h"
