#!/bin/sh
echo "a sample tool the rule set white-lists by MD5"
