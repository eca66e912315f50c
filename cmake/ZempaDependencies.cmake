# Dependencies from the prefix that scripts/build-deps.sh builds.
# Filled in when the prefix layout is final.
