// SPDX-License-Identifier: Apache-2.0
// Asio's and Beast's own code, compiled here once rather than inline in every
// file that uses them (their separate-compilation mode): the service's files
// compile in two thirds of the CPU time.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
