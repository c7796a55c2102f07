#pragma once

// Handing a failure up unchanged: `if (!reply) co_return moldura::failure_of(reply);`, one line where a
// function or a coroutine stops at a failed step. std::expected's and_then / transform would chain the plain
// steps, but the standard library the program builds with (GCC 12's) lacks them, and a coroutine cannot
// co_await inside them anyway. A function, not a macro, so that every return stays written where it happens.

#include <expected>
#include <utility>

namespace moldura {

template <class T, class E> std::unexpected<E> failure_of(const std::expected<T, E>& result)
{
    return std::unexpected(result.error());
}

template <class T, class E> std::unexpected<E> failure_of(std::expected<T, E>&& result)
{
    return std::unexpected(std::move(result).error());
}

} // namespace moldura
