// The service that keeps reader processes ready (ReaderOptions::service).
//
// Created once at start-up and shared by every call, it saves each
// document most of the cost of starting a reader: on POSIX systems a fork
// server forks the readers (pdf/reader_service_posix.h); on Windows a
// reader is started in advance and waits for the next document
// (pdf/reader_service_windows.h). Every document is still read by a process
// of its own, with the same limits as without the service. Both forms share
// the interface that callers use: ReaderService(reader_path),
// reader_path(), fallbacks().
#pragma once

#ifdef _WIN32
#include "pdf/reader_service_windows.h"
#else
#include "pdf/reader_service_posix.h"
#endif
