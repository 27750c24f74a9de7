#!/usr/bin/perl
# Reads messages with Perl's MIME-tools (and MailTools for the To address) and prints, for each file
# named on the command line, one JSON line of what such a reader shows: the first To address's name,
# the Subject, the file name of every part that has one, and the text of the first text/plain part
# without one.
use strict;
use warnings;
use Encode;
use JSON::PP;
use MIME::Parser;
use MIME::Words qw(decode_mimewords);
use Mail::Address;

# Encoded words decoded into characters; text outside them is ASCII.
sub words {
    my ($text) = @_;
    my $out = '';
    for my $w (decode_mimewords($text)) {
        my ($data, $charset) = @$w;
        $charset = defined $charset ? $charset =~ s/\*.*//r : 'UTF-8';
        $out .= Encode::decode($charset, $data);
    }
    return $out;
}

sub unfolded {
    my ($text) = @_;
    return undef unless defined $text;
    $text =~ s/\r?\n([ \t])/$1/g;
    $text =~ s/\r?\n\z//;
    return $text;
}

sub read_message {
    my ($path) = @_;
    my %out = (subject => undef, to => undef, files => [], text => undef, errors => []);
    open my $fh, '<:raw', $path or die "cannot read $path";
    my $data = do { local $/; <$fh> };
    my $parser = MIME::Parser->new;
    $parser->output_to_core(1);
    $parser->tmp_to_core(1);
    $parser->decode_headers(0);
    my $entity = $parser->parse_data($data);
    push @{$out{errors}}, $parser->results->errors;
    my $subject = unfolded($entity->head->get('Subject'));
    $out{subject} = words($subject) if defined $subject;
    my $to = unfolded($entity->head->get('To'));
    if (defined $to) {
        my @addresses = Mail::Address->parse($to);
        if (@addresses) {
            my $phrase = $addresses[0]->phrase;
            # A quoted phrase comes with its quotes and escapes.
            if ($phrase =~ /\A"(.*)"\z/s) {
                $phrase = $1;
                $phrase =~ s/\\(.)/$1/gs;
            }
            $out{to} = words($phrase);
        }
    }
    for my $part ($entity->parts_DFS) {
        next if $part->parts;
        my $name = $part->head->recommended_filename;
        if (defined $name) {
            push @{$out{files}}, $name;
        } elsif ($part->effective_type eq 'text/plain' && !defined $out{text}) {
            my $charset = $part->head->mime_attr('content-type.charset') || 'us-ascii';
            my $body = $part->bodyhandle ? $part->bodyhandle->as_string : '';
            $out{text} = Encode::decode($charset, $body);
        }
    }
    return \%out;
}

my $json = JSON::PP->new->utf8->canonical;
$| = 1;
for my $path (@ARGV) {
    my $result = eval { read_message($path) } || {errors => ["$@"]};
    print $json->encode($result), "\n";
}
