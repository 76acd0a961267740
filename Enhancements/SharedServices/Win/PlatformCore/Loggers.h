// Loggers.h - the two process-wide loggers, each built on first use.
#pragma once

#include "SharedServices/Win/PlatformCore/AbstractLogger.h"

// The module logger of "ImageProcessing", switched by "Debug.ini".
AbstractLogger* GetModuleLogger();
// The logger through which the log file reports its own failures.
AbstractLogger* GetReportLogger();
