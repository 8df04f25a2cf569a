#pragma once
// Every limit of qdserver in one place. Those a host may want to tune are also
// options (ServerOptions, `qdserver --help`); these are their defaults.
#include <chrono>
#include <cstddef>

namespace domivex::server::limits {

using std::chrono::seconds;

// Requests.
// The largest plan a save may carry.
inline constexpr size_t kMaxPlanBytes = 1024 * 1024;
// Room for a save's other fields (f, n, p, t: a title of 1,000 bytes is
// 3,000 encoded) and their separators.
inline constexpr size_t kFormFieldsBytes = 16 * 1024;
// A save percent-encodes its plan, which triples every byte above 0x7F: a plan
// of Chinese text at the largest size must still fit.
inline constexpr size_t kMaxBodyBytes = 3 * kMaxPlanBytes + kFormFieldsBytes;
// Longest request line and longest header line: refused (414, 431) as soon as
// a line passes this length.
inline constexpr size_t kMaxLineBytes = 8192;
// The whole head (request line and headers): browsers send 1 to 2 KiB.
inline constexpr size_t kMaxHeadBytes = 16 * 1024;
inline constexpr size_t kMaxHeaderCount = 64;
// The whole head must arrive within this time of the connection's first byte
// (of the request's first byte on a kept-alive connection).
inline constexpr seconds kHeadTimeout{10};
// A body gets the head's time to start and may never pause longer; beyond
// that it must average this rate.
inline constexpr size_t kMinBodyBytesPerSecond = 16 * 1024;
// Request bodies being received or handled hold at most this much memory in
// all (each its buffer and the fields decoded from it: twice its length);
// beyond it a request is refused (503) before its body is read. At least
// twice kMaxBodyBytes, so that the largest save can be taken.
inline constexpr size_t kMaxBodyMemoryMiB = 256;
static_assert(8 * 1024 * 1024 >= 2 * kMaxBodyBytes, "--max-body-memory 8, the smallest, takes the largest body");
// A kept-alive connection with no new request is closed after this.
inline constexpr seconds kIdleTimeout{5};
inline constexpr size_t kMaxRequestsPerConnection = 100;
// Writing a reply to a client that does not read gives up after this.
inline constexpr seconds kWriteTimeout{10};
// After a refusal, input still arriving is read and dropped for this long
// (at most kLingerBytes), so that the client sees the reply and not a reset.
inline constexpr seconds kLingerTime{1};
inline constexpr size_t kLingerBytes = 256 * 1024;
// On SIGTERM, requests already under way get this long to be answered.
inline constexpr seconds kStopGrace{10};

// Connections.
inline constexpr size_t kMaxConnections = 10000;
inline constexpr size_t kMaxConnectionsPerPeer = 64;
inline constexpr int kIoThreads = 2;
// Threads that run the plan script and the forms (database work, waiting for
// a password check or a commit). Static pages are answered on the I/O threads.
inline constexpr int kRequestThreads = 32;

// Passwords: Argon2id runs on this many threads; beyond the queue a request is
// refused at once as busy.
inline constexpr int kHashThreads = 2;
inline constexpr int kHashQueue = 16;
// Of those, at most this many running or waiting for one address; the threads
// take the addresses in turn.
inline constexpr int kHashChecksPerPeer = 4;

// Failed sign-ins. Each account has a bucket of attempts that refills
// steadily, shared by every address it has not signed in from lately, so that
// guessing from many addresses gets no more than from one. Each address the
// account did sign in from (within kKnownAddressLifetime) has a bucket of its
// own, so that guessing from elsewhere never locks the owner out where they
// sign in. A check spends an attempt before it runs and gets it back when the
// password was right; an empty bucket refuses at once, without a password
// check. Each peer in all has a bucket too.
inline constexpr int kFailedSignInsPerAccount = 5;
inline constexpr seconds kFailedSignInAccountRefill{12};  // 5 a minute
inline constexpr int kFailedSignInsPerPeer = 30;
inline constexpr seconds kFailedSignInPeerRefill{2};  // 30 a minute
// Addresses an account signed in from are kept this long, in the store, so
// that every instance knows them; each is written again at most once a renewal.
inline constexpr std::chrono::hours kKnownAddressLifetime{24 * 30};
inline constexpr std::chrono::hours kKnownAddressRenewal{24};
// Anonymous forms, per peer.
inline constexpr int kSignUpsPerPeer = 10;
inline constexpr seconds kSignUpRefill{360};  // 10 an hour
inline constexpr int kSuggestionsPerPeer = 10;
inline constexpr seconds kSuggestionRefill{360};
// Keys a rate limiter remembers at most; the fullest buckets are forgotten first.
inline constexpr size_t kRateLimiterKeys = 100000;
// Suggestions kept in all (each at most about 20 KB).
inline constexpr int kMaxSuggestions = 10000;

// Storage: saves waiting for the writer, and saves committed together.
// Lists and plans kept in memory for the reads that come again (SQLite only).
inline constexpr size_t kReadCacheBytes = 64 * 1024 * 1024;
inline constexpr size_t kWriteQueue = 1024;
inline constexpr size_t kMaxBatch = 64;
// How long the writer waits for a lock held by another program on the file.
inline constexpr std::chrono::milliseconds kLockWait{5000};

}  // namespace domivex::server::limits
