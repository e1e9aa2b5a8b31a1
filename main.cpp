// swap-demo: a routine that receives two strings by reference exchanges
// the values held in its caller's own variables.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

void mySwap(std::string& s1, std::string& s2);

int main()
{
    std::string a = "apple";
    std::string b = "banana";

    std::cout << "BEFORE: a = " << a << ", and b = " << b << std::endl;
    // Keep the cause of the first failed write; later calls may change errno.
    int err = std::cout ? 0 : errno;

    mySwap(a, b);

    std::cout << "AFTER : a = " << a << ", and b = " << b << std::endl;
    if (!std::cout && err == 0) {
        err = errno;
    }

    // A lost line must not look like success to whoever reads our output.
    if (!std::cout) {
        std::cerr << "swap-demo: write error";
        if (err != 0) {
            std::cerr << ": " << std::strerror(err);
        }
        std::cerr << std::endl;
        return 1;
    }
    return 0;
}

void mySwap(std::string& s1, std::string& s2)
{
    // Give s2 room for s1's value first: then the last copy cannot run out
    // of memory after s1 has been overwritten, and a failure leaves both as
    // they were. It allocates only when that copy would have anyway.
    if (s2.capacity() < s1.size()) {
        s2.reserve(s1.size());
    }

    std::string tmp = s1;
    s1 = s2;
    s2 = tmp;
}
