// The client's update module: finding, checking and running a newer
// installer. Its classes are declared in the headers beside this one.
#pragma once
