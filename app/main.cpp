// quarn: e-mail archiving and auditing server.
#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("quarn %s\n", QUARN_VERSION);
    return 0;
}
