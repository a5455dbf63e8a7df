// Boost.URL's compiled part, built into this library rather than loaded as
// libboost_url at import. Definitions here stay hidden like the rest of ours.
#undef BOOST_URL_DYN_LINK
// One of its sources includes <iostream> without using it, which would make
// loading the library construct the standard streams and the whole classic
// locale. The streams' own headers give it everything it does use.
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>
