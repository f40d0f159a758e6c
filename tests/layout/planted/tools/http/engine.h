#pragma once
// A peer of rtsp/, which rtsp/ may not include.
