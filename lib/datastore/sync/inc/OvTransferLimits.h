// How many uploads, and separately how many downloads, the client runs at
// once. Each one travels on a file channel of its own (a lane, with its own
// connection), because a connection sends one file payload at a time: a
// large file in progress then holds back only its own lane, and small files
// pass it on the others.
#pragma once

constexpr int kOvTransferLanes = 4;
