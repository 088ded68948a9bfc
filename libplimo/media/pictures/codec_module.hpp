#pragma once

#include "core/error.hpp"
#include "media/pictures/codecs/module.hpp"

namespace plimo::pictures {

// The codec module's entry points, loading the module on the first call of the process. A
// module that cannot be found or loaded is an error of the operation that needed it, of the
// given kind; later calls report the same failure.
[[nodiscard]] Result<const codec::Api*> codec_module(ErrorKind kind);

// Turns a failure reported by the module into our error.
[[nodiscard]] Error from_codec(const codec::Failure& failure);

}  // namespace plimo::pictures
