#include "tandrill/store/types.hpp"
